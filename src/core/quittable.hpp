// Something the shutdown can end from the UI thread: every browser the
// program started. quit() may be called from any thread, more than once.
#pragma once

namespace clipmill {

class Quittable {
public:
    virtual ~Quittable() = default;
    virtual void quit() = 0;
};

}  // namespace clipmill
