// Stand-in linked only while closure streams are not part of the build.
#include "../sqstream.h"

namespace sqimpl {

bool ReadClosureStream(const StreamRead&, ProtoData&, std::string& error) {
    error = "closure streams not available";
    return false;
}

bool WriteClosureStream(const ProtoData&, const StreamWrite&, std::string& error) {
    error = "closure streams not available";
    return false;
}

}  // namespace sqimpl
