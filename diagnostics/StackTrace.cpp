#include "diagnostics/StackTrace.h"

#include <backtrace.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/safe_dump_to.hpp>

namespace {

using TFramePtr = boost::stacktrace::frame::native_frame_ptr_t;
// The runtime's throw entry. The type record is passed on untouched, so it is
// declared as g++ declares it for itself.
using TCxaThrow = void (*)(void*, void*, void (*)(void*));

constexpr size_t kMaxFrames = 64;

// The raw return addresses of the last throw on this thread; names are only
// looked up when a report asks for them, so a throw costs one stack walk.
struct TCapturedStack {
    TFramePtr frames[kMaxFrames + 1];
    size_t count = 0;
};

std::atomic<bool> g_tracking{false};
thread_local TCapturedStack t_lastStack;
thread_local bool t_capturing = false;

TCxaThrow RealCxaThrow()
{
    static const TCxaThrow real = reinterpret_cast<TCxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return real;
}

// skip counts the frames above the caller of this function.
__attribute__((noinline)) void CaptureStack(size_t skip)
{
    if (t_capturing)
        return;
    t_capturing = true;
    const size_t stored =
        boost::stacktrace::safe_dump_to(skip + 1, t_lastStack.frames, sizeof t_lastStack.frames);
    // The count includes the terminating null frame.
    t_lastStack.count = stored > 0 ? stored - 1 : 0;
    t_capturing = false;
}

void IgnoreBacktraceError(void*, const char*, int) {}

backtrace_state* SymbolState()
{
    static backtrace_state* state = backtrace_create_state(nullptr, 1, IgnoreBacktraceError, nullptr);
    return state;
}

struct TSymbol {
    uintptr_t start = 0;
};

void OnSymbol(void* data, uintptr_t, const char*, uintptr_t start, uintptr_t)
{
    static_cast<TSymbol*>(data)->start = start;
}

int OnFirstLine(void* data, uintptr_t, const char*, int line, const char*)
{
    int* first = static_cast<int*>(data);
    if (*first == 0 && line > 0)
        *first = line;
    return 0;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hex(uintptr_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// One frame as "Function (Line 42, "File.cpp" + 3) + 0x1c": the line, the
// lines from the start of the function and the offset into it; no module
// name and no absolute address.
std::string DescribeFrame(TFramePtr returnAddress)
{
    // A return address may already lie in the next function; the call is one
    // byte before it.
    const uintptr_t pc = reinterpret_cast<uintptr_t>(returnAddress) - 1;
    const boost::stacktrace::frame frame(reinterpret_cast<TFramePtr>(pc));
    const std::string name = frame.name();
    if (name.empty())
        return "";
    std::string text = name;
    const std::string file = frame.source_file();
    const size_t line = frame.source_line();
    TSymbol symbol;
    backtrace_state* state = SymbolState();
    if (state)
        backtrace_syminfo(state, pc, OnSymbol, IgnoreBacktraceError, &symbol);
    if (!file.empty() && line > 0) {
        text += " (Line " + std::to_string(line) + ", \"" + BaseName(file) + "\"";
        int firstLine = 0;
        if (state && symbol.start)
            backtrace_pcinfo(state, symbol.start, OnFirstLine, IgnoreBacktraceError, &firstLine);
        if (firstLine > 0 && static_cast<size_t>(firstLine) <= line)
            text += " + " + std::to_string(line - static_cast<size_t>(firstLine));
        text += ")";
    }
    if (symbol.start && symbol.start <= pc + 1)
        text += " + " + Hex(pc + 1 - symbol.start);
    return text;
}

} // namespace

// Every throw of the program passes here on its way to the C++ runtime, so the
// stack can be taken where the exception was thrown, not where it was caught.
extern "C" void __cxa_throw(void* object, void* type, void (*destructor)(void*))
{
    if (g_tracking.load(std::memory_order_relaxed))
        CaptureStack(1);
    const TCxaThrow real = RealCxaThrow();
    if (!real)
        std::abort();
    real(object, type, destructor);
    __builtin_unreachable();
}

void SetStackTracking(bool on)
{
    g_tracking.store(on);
}

bool StackTrackingEnabled()
{
    return g_tracking.load();
}

__attribute__((noinline)) void CaptureExceptionStack()
{
    CaptureStack(1);
    // Keeps this frame on the stack (no tail call), so the skip count holds.
    asm volatile("" ::: "memory");
}

std::vector<std::string> LastExceptionStack()
{
    std::vector<std::string> lines;
    try {
        const TCapturedStack captured = t_lastStack;
        for (size_t i = 0; i < captured.count; ++i) {
            std::string line = DescribeFrame(captured.frames[i]);
            if (!line.empty())
                lines.push_back(std::move(line));
        }
    } catch (...) {
        // A trace that cannot be read gives no lines.
    }
    return lines;
}
