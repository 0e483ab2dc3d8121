#include "test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gs::test {

using boost::asio::ip::tcp;

Client::Client(std::uint16_t port) : socket_(context_), port_(port) {
  // Nagle's algorithm is turned off, so short writes such as split raw requests leave at once.
  socket_.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
  socket_.set_option(tcp::no_delay(true));
}

Request buildRequest(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::string& body, const Headers& headers, unsigned version) {
  Request req;
  req.method_string(method);
  req.target(target);
  req.version(version);
  bool hostGiven = false;
  for (const auto& [name, value] : headers) {
    req.insert(name, value);
    // Only the exact spelling "Host" suppresses the default Host header below.
    if (name == "Host") hostGiven = true;
  }
  if (!hostGiven) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // A POST with an empty body still gets a body and Content-Length 0; other methods with no body
  // get neither.
  if (!body.empty() || method == "POST") {
    req.body() = body;
    req.prepare_payload();
  }
  return req;
}

Response Client::request(const std::string& method, const std::string& target, const std::string& body,
                         const Headers& headers, unsigned version) {
  auto req = buildRequest(port_, method, target, body, headers, version);
  return send(req);
}

Response Client::send(Request& req) {
  http::write(socket_, req);
  // A HEAD reply may announce a Content-Length without sending a body, so the parser is told not
  // to wait for one.
  auto res = readResponse(req.method_string() == "HEAD");
  if (!res) throw std::runtime_error("connection closed before an answer");
  return std::move(*res);
}

void Client::sendRaw(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

void Client::shutdownSend() { socket_.shutdown(tcp::socket::shutdown_send); }

std::optional<Response> Client::readResponse(bool head) {
  http::response_parser<http::string_body> parser;
  // The limit is raised so that large documents are not cut off by the parser's default body
  // limit.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.skip(head);
  boost::system::error_code ec;
  http::read(socket_, buffer_, parser, ec);
  // Any read error, including the server closing the connection, gives no response; send turns
  // that into an exception.
  if (ec) return std::nullopt;
  return parser.release();
}

// Each byte that arrives is read and dropped. The result is true on end of stream or an error, and
// false once nothing arrives within ms milliseconds.
bool Client::closedByServer(int ms) {
  pollfd p{socket_.native_handle(), POLLIN, 0};
  char byte;
  while (::poll(&p, 1, ms) > 0) {
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(boost::asio::buffer(&byte, 1), ec);
    if (ec) return true;
    if (n == 0) return true;
  }
  return false;
}

bool Client::waitReadable(int ms) {
  pollfd p{socket_.native_handle(), POLLIN, 0};
  // Bytes already buffered from an earlier read count as readable without polling.
  return buffer_.size() > 0 || ::poll(&p, 1, ms) > 0;
}

Response fetch(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
               const Headers& headers) {
  auto req = buildRequest(port, method, target, body, headers);
  Client client(port);
  return client.send(req);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gs-host-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added first so remove_all can go into directories a test made
  // unreadable; errors go to ec, so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool portFree(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only ECONNREFUSED counts as free; a failed socket or any other connect error counts as taken.
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

bool portFreeSoon(std::uint16_t port) {
  // The port is checked every 20 ms for up to 5 seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!portFree(port)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace gs::test
