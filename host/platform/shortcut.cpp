// The texts of the desktop shortcuts: the same code on every system, so that both forms can be
// tested anywhere. Which one a system makes is its own side's choice (createShortcut).
#include "platform.hpp"

namespace gs::platform {

std::string powerShellQuoted(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 8);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    if (in[i] == '\'') {
      out += "''";
    } else if (b(i) == 0xE2 && i + 2 < in.size() && b(i + 1) == 0x80 && b(i + 2) >= 0x98 &&
               b(i + 2) <= 0x9B) {  // U+2018..U+201B
      out.append(in.substr(i, 3)).append(in.substr(i, 3));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

std::string shortcutScript(std::string_view link, std::string_view target, std::string_view folder) {
  const std::string l = powerShellQuoted(link), t = powerShellQuoted(target),
                    f = powerShellQuoted(folder);
  return "$W=New-Object -ComObject WScript.Shell;$S=$W.CreateShortcut('" + l +
         "');$S.TargetPath='" + t + "';$S.WorkingDirectory='" + f + "';$S.IconLocation='" + t +
         ",0';$S.Save()";
}

namespace {

// A value of type string in a desktop entry: backslash, newline, tab and carriage return
// escaped; a leading space as "\s".
std::string entryString(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    switch (in[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += in[i];
    }
  }
  return out;
}

// One argument of an Exec key: always in double quotes, with '"', '`', '$' and '\' escaped by a
// backslash inside them, and '%' doubled so that it is no field code.
std::string execArgument(std::string_view in) {
  std::string quoted = "\"";
  for (const char c : in) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string desktopEntry(std::string_view target, std::string_view folder) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Ravik Garments Shop\n"
         "Exec=" + entryString(execArgument(target)) + "\n"
         "Path=" + entryString(folder) + "\n"
         "Terminal=false\n"
         "Categories=Office;\n";
}

}  // namespace gs::platform
