// The one thing the engine needs of a log: a line goes in, from any thread.
#pragma once
#include <string>

namespace clipmill {

class LogSink {
public:
    virtual ~LogSink() = default;
    // Records one message. Callable from any thread; never throws.
    virtual void log(const std::string& msg) = 0;
};

}  // namespace clipmill
