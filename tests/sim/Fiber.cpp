#include "Fiber.h"

#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define TARVIK_ASAN 1
#else
#define TARVIK_ASAN 0
#endif

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

namespace tarvik::sim {

namespace {
// AddressSanitizer keeps a shadow of each stack: a switch it is not told of looks to it like a
// stack overflow or a use after return.
void StartSwitch(void** fake, const void* bottom, std::size_t size) {
#if TARVIK_ASAN
    __sanitizer_start_switch_fiber(fake, bottom, size);
#else
    (void)fake, (void)bottom, (void)size;
#endif
}
void FinishSwitch(void* fake, const void** bottom, std::size_t* size) {
#if TARVIK_ASAN
    __sanitizer_finish_switch_fiber(fake, bottom, size);
#else
    (void)fake, (void)bottom, (void)size;
#endif
}
} // namespace

#if defined(__x86_64__)

// A switch is a handful of registers: the one of ucontext also asks the kernel for the signal
// mask each time, which took half of the simulation's time.
extern "C" void tarvik_sim_switch(void** from, void* to);
extern "C" void tarvik_sim_start();
extern "C" void tarvik_sim_enter(Fiber* fiber) {
    Fiber::Enter(fiber);
}
asm(R"(
    .text
    .globl tarvik_sim_switch
    .type tarvik_sim_switch, @function
tarvik_sim_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size tarvik_sim_switch, .-tarvik_sim_switch

    .globl tarvik_sim_start
    .type tarvik_sim_start, @function
tarvik_sim_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %rbx, %rdi
    call tarvik_sim_enter
    ud2
    .cfi_endproc
    .size tarvik_sim_start, .-tarvik_sim_start
    .section .note.GNU-stack, "", @progbits
    .text
)");

struct Fiber::Context {
    void* sp = nullptr;
};

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes)
    : body_(std::move(body)), size_(stackBytes * (TARVIK_ASAN ? 4 : 1)), stack_(new char[size_]),
      self_(new Context), caller_(new Context) {
    // The first switch to the fiber "returns" into tarvik_sim_start with the fiber in rbx.
    auto top = (reinterpret_cast<std::uintptr_t>(stack_.get()) + size_ - 64) & ~std::uintptr_t{15};
    auto* slot = reinterpret_cast<std::uint64_t*>(top);
    slot[-1] = reinterpret_cast<std::uint64_t>(&tarvik_sim_start); // return address
    slot[-2] = 0;                                                  // rbp
    slot[-3] = reinterpret_cast<std::uint64_t>(this);              // rbx
    for (int r = 4; r <= 7; ++r)
        slot[-r] = 0; // r12 to r15
    // the floating point control words as a new thread has them
    slot[-8] = 0x1F80u | (std::uint64_t{0x037F} << 32);
    self_->sp = &slot[-8];
}

void Fiber::Resume() {
    if (done_) return;
    void* fake = nullptr;
    StartSwitch(&fake, stack_.get(), size_);
    tarvik_sim_switch(&caller_->sp, self_->sp);
    FinishSwitch(fake, nullptr, nullptr);
}

void Fiber::Yield() {
    StartSwitch(&fakeStack_, callerBottom_, callerSize_);
    tarvik_sim_switch(&self_->sp, caller_->sp);
    FinishSwitch(fakeStack_, &callerBottom_, &callerSize_);
}

void Fiber::Enter(Fiber* f) {
    FinishSwitch(nullptr, &f->callerBottom_, &f->callerSize_);
    f->body_();
    f->done_ = true;
    // (the fiber's stack is left for good: nothing of it is kept)
    StartSwitch(nullptr, f->callerBottom_, f->callerSize_);
    tarvik_sim_switch(&f->self_->sp, f->caller_->sp);
    std::abort();
}

#else

struct Fiber::Context {
    ucontext_t context{};
};

namespace {
void EnterFrom(unsigned high, unsigned low) {
    Fiber::Enter(reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) | low));
}
} // namespace

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes)
    : body_(std::move(body)), size_(stackBytes * (TARVIK_ASAN ? 4 : 1)), stack_(new char[size_]),
      self_(new Context), caller_(new Context) {
    if (getcontext(&self_->context) != 0) std::abort();
    self_->context.uc_stack.ss_sp = stack_.get();
    self_->context.uc_stack.ss_size = size_;
    self_->context.uc_link = nullptr;
    const auto p = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&self_->context, reinterpret_cast<void (*)()>(&EnterFrom), 2,
                static_cast<unsigned>(p >> 32), static_cast<unsigned>(p & 0xffffffffu));
}

void Fiber::Resume() {
    if (done_) return;
    void* fake = nullptr;
    StartSwitch(&fake, stack_.get(), size_);
    swapcontext(&caller_->context, &self_->context);
    FinishSwitch(fake, nullptr, nullptr);
}

void Fiber::Yield() {
    StartSwitch(&fakeStack_, callerBottom_, callerSize_);
    swapcontext(&self_->context, &caller_->context);
    FinishSwitch(fakeStack_, &callerBottom_, &callerSize_);
}

void Fiber::Enter(Fiber* f) {
    FinishSwitch(nullptr, &f->callerBottom_, &f->callerSize_);
    f->body_();
    f->done_ = true;
    StartSwitch(nullptr, f->callerBottom_, f->callerSize_);
    setcontext(&f->caller_->context);
}

#endif

Fiber::~Fiber() = default;

} // namespace tarvik::sim
