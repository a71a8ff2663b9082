/*
 * Checks the stack trace kept for the latest C++ exception: the functions it names, when it is
 * taken and which thread holds it. Two non-inlined helpers form a known call chain,
 * TraceOfOneThrow runs it and swallows the exception, and the tests search the lines from
 * LastExceptionStack, innermost frame first. A scoped switch turns tracking on or off and must be
 * set before the throw, since the trace is taken then and not when it is read.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "diagnostics/StackTrace.h"

namespace {

// Puts the previous setting back on scope exit, also when a failed ASSERT returns early from the
// test.
class TScopedTracking {
public:
    explicit TScopedTracking(bool on) : was_(StackTrackingEnabled()) { SetStackTracking(on); }
    ~TScopedTracking() { SetStackTracking(was_); }

private:
    bool was_;
};

__attribute__((noinline)) void ThrowFromNamedFunction(int depth)
{
    if (depth > 0)
        throw std::runtime_error("thrown for the trace");
}

__attribute__((noinline)) void CallerOfTheThrower(int depth)
{
    ThrowFromNamedFunction(depth);
    asm volatile("");  // keeps this frame: no tail call
}

std::vector<std::string> TraceOfOneThrow()
{
    try {
        CallerOfTheThrower(1);
    } catch (const std::exception&) {
    }
    return LastExceptionStack();
}

TEST(StackTrace, NamesTheFunctionThatThrewFirst)
{
    TScopedTracking tracking(true);
    const std::vector<std::string> lines = TraceOfOneThrow();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("ThrowFromNamedFunction"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("CallerOfTheThrower"), std::string::npos) << lines[1];
    bool namesTheSourceFile = false;
    for (const std::string& line : lines) {
        namesTheSourceFile |= line.find("\"StackTraceTest.cpp\"") != std::string::npos;
        // No module name and no absolute address on any line.
        EXPECT_EQ(line.find(".so"), std::string::npos) << line;
        EXPECT_EQ(line.find("0x7f"), std::string::npos) << line;
        EXPECT_EQ(line.find("tests_diagnostics"), std::string::npos) << line;
    }
    EXPECT_TRUE(namesTheSourceFile);
}

TEST(StackTrace, KeepsTheThrowSiteNotTheCatchSite)
{
    TScopedTracking tracking(true);
    try {
        CallerOfTheThrower(1);
    } catch (const std::exception&) {
        // A later throw that is caught inside a handler replaces the trace;
        // a rethrow of the same exception does not.
        try {
            throw;
        } catch (...) {
        }
    }
    const std::vector<std::string> lines = LastExceptionStack();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("ThrowFromNamedFunction"), std::string::npos) << lines[0];
}

TEST(StackTrace, CapturesNothingWhileTrackingIsOff)
{
    std::vector<std::string> lines = {"untouched"};
    // A new thread starts without a trace, so lines left by an earlier throw on the test's thread
    // cannot hide a wrong capture.
    std::thread([&] {
        TScopedTracking tracking(false);
        lines = TraceOfOneThrow();
    }).join();
    EXPECT_TRUE(lines.empty());
}

TEST(StackTrace, EachThreadKeepsItsOwnLastTrace)
{
    TScopedTracking tracking(true);
    TraceOfOneThrow();
    // The filler entry makes sure that an empty result was really assigned by the thread.
    std::vector<std::string> other = {"untouched"};
    std::thread([&] { other = LastExceptionStack(); }).join();
    EXPECT_TRUE(other.empty());
    EXPECT_FALSE(LastExceptionStack().empty());
}

TEST(StackTrace, CaptureAtACallSiteNamesTheCaller)
{
    CaptureExceptionStack();
    const std::vector<std::string> lines = LastExceptionStack();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("CaptureAtACallSiteNamesTheCaller"), std::string::npos) << lines[0];
}

} // namespace
