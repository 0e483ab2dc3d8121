/*
 * Builds the two pieces a connection adds to its own replies: a redirect with an escaped link
 * page, and the current time in the Date field's format, taken from std::chrono calendar types.
 */
#include "http/reply_parts.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace gs::serving {
namespace {

// Replaces the five characters that could end the href attribute or begin markup, so a location
// cannot add tags to the page.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// The location is moved into the header only after the page has used it; any method other than GET
// or HEAD gets the 301 without a body.
void redirect(Reply& reply, const RequestHead& request, std::string location) {
  reply.status = http::status::moved_permanently;
  std::string_view method = request.method_string();
  if (method == "GET" || method == "HEAD") {
    reply.headers.set(http::field::content_type, "text/html; charset=utf-8");
    reply.setBody("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  }
  reply.headers.set(http::field::location, std::move(location));
}

// "Tue, 15 Dec 2026 07:10:48 GMT", from the standard calendar (no C library time functions,
// which are not reentrant).
std::string httpDate() {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Whole days since the epoch give the date and weekday, and the rest of the day gives the time.
  // weekday's C encoding counts from Sunday as kDays does, and months count from 1, hence the - 1.
  // A four-digit year gives 29 characters, within the 40-byte buffer.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday{day}.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace gs::serving
