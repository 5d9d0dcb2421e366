#include "hocon/error.hpp"

namespace hocon {

std::string Error::render() const {
    std::string out;
    if (file) {
        // Readers keep a file's name as a message shows it (text::printable), and an error from
        // inside included files names each of them so.
        out += *file;
        out += ": ";
    }
    if (line != 0) {
        out += "line ";
        out += std::to_string(line);
        out += ": ";
    }
    out += message;
    return out;
}

}  // namespace hocon
