#pragma once
// Compiling and running a script recurse on the native stack (the parser,
// the evaluation of nested expressions, every script call). So that no script
// can exhaust the stack of the thread that runs it, the engine runs that work
// on a stack of its own, on the calling thread (host functions, output and
// dialogs keep the thread they expect), and checks the room that is left:
// below the reserve, a script call ends the run with "Stack overflow" and the
// parser refuses to nest deeper.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace script {

// Room kept free below the lowest point the checks allow: enough for the
// deepest nesting of one routine's statements and expressions and for what
// the library and host functions need.
constexpr size_t kStackReserve = size_t(16) << 20;

// Runs `work` on a fresh stack of `bytes` bytes (at least 2 * kStackReserve)
// and returns when it returns; an exception it throws is thrown on here.
// When no such stack can be had, `work` runs on the current stack, checked
// against that stack's own bounds.
void runOnScriptStack(size_t bytes, const std::function<void()> &work);

// The address below which the current stack has too little room left; 0
// when unknown (no check).
uintptr_t scriptStackLimit();

// The stack pointer of the caller. Read as a register on x86-64: asking for
// the frame's address makes the compiler keep a frame pointer in every
// script call, a register less for the call's own work.
[[gnu::always_inline]] inline uintptr_t currentStackPointer()
{
#if defined(__x86_64__)
    uintptr_t sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp;
#else
    return uintptr_t(__builtin_frame_address(0));
#endif
}

// True when the stack of the caller has reached the limit.
inline bool scriptStackExhausted(uintptr_t limit) { return limit != 0 && currentStackPointer() < limit; }
inline bool scriptStackExhausted() { return scriptStackExhausted(scriptStackLimit()); }

} // namespace script
