#pragma once
// A private X server (Xvfb) for tests and benchmarks of the window: started on
// a free display number, made the DISPLAY of this process, stopped at the end.
#include <sys/types.h>

#include <string>

namespace vantelo::testing {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return pid_ > 0 && !name_.empty(); }
    // ":N"
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace vantelo::testing
