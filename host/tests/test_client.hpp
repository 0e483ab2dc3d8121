// A small HTTP client for the tests: whole requests built with Beast, or raw bytes for the
// malformed ones, on a connection that can be kept for several requests.
#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gs::test {

namespace http = boost::beast::http;
using Response = http::response<http::string_body>;
using Headers = std::vector<std::pair<std::string, std::string>>;

using Request = http::request<http::string_body>;

// A request as `Client::request` sends it (Host "127.0.0.1:<port>" unless `headers` names one).
Request buildRequest(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::string& body = "", const Headers& headers = {}, unsigned version = 11);

class Client {
 public:
  explicit Client(std::uint16_t port);

  // Sends one request (Host "127.0.0.1:<port>" unless `headers` names a Host) and reads the
  // answer; a HEAD request's answer is read without a body.
  Response request(const std::string& method, const std::string& target, const std::string& body = "",
                   const Headers& headers = {}, unsigned version = 11);
  // Sends a request built beforehand and reads the answer.
  Response send(Request& req);

  // Sends bytes as they are.
  void sendRaw(const std::string& bytes);
  // Ends the sending side (the server reads the end of the stream); answers can still be read.
  void shutdownSend();
  // Reads one answer; nullopt when the server closed the connection first.
  std::optional<Response> readResponse(bool head = false);
  // Whether the server has closed the connection (reads until end of stream or `ms` pass).
  bool closedByServer(int ms = 2000);
  // Whether something (bytes or the end) arrives within `ms`, without reading it.
  bool waitReadable(int ms);

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::uint16_t port_;
};

// One request on a connection of its own, built before the connection is made (so a large
// body's copy never counts against the server's time for the request header).
Response fetch(std::uint16_t port, const std::string& method, const std::string& target,
               const std::string& body = "", const Headers& headers = {});

// A unique empty folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Whether nothing listens on 127.0.0.1:`port` in this network namespace (a connection is
// refused): checked before a test starts the real host, so another host cannot answer for it.
bool portFree(std::uint16_t port);
// portFree, asked again for a few seconds: a host stopped by the test before may leave a process
// it was spawning holding its listener a moment longer (the spawn closes it before the exec).
bool portFreeSoon(std::uint16_t port);

}  // namespace gs::test
