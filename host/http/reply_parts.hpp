// Small parts of replies that the connection adds: the Date field and the redirect page.
#pragma once

#include "http.hpp"

#include <string>

namespace gs::serving {

// A 301 to `location`; a GET or HEAD gets a small HTML page naming it (escaped).
void redirect(Reply& reply, const RequestHead& request, std::string location);

// The Date field's text for now, as "Tue, 15 Dec 2026 07:10:48 GMT".
std::string httpDate();

}  // namespace gs::serving
