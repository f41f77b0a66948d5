/*
 * Wraps one callable behind a virtual call, so the holder's type shows only the signature. The
 * constructor template puts the callable into a heap Holder owned by m_held, and operator()
 * reaches it through Base. Moving a holder hands over the pointer and leaves the source empty.
 */
#pragma once

// A callable holder that only moves: render entries carry callbacks whose
// captured state (buffers, counted objects) must not be copied.

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Ostrel {

template <class Signature>
class CMoveOnlyFunction;

template <class R, class... Args>
class CMoveOnlyFunction<R(Args...)> {
public:
    CMoveOnlyFunction() = default;
    CMoveOnlyFunction(std::nullptr_t) {}
    // The first condition keeps this template from taking a holder as the callable, which would
    // nest one inside another.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CMoveOnlyFunction> &&
                                                std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
    CMoveOnlyFunction(F&& f) : m_held(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f)))
    {
    }
    CMoveOnlyFunction(CMoveOnlyFunction&&) noexcept = default;
    CMoveOnlyFunction& operator=(CMoveOnlyFunction&&) noexcept = default;
    CMoveOnlyFunction(const CMoveOnlyFunction&) = delete;
    CMoveOnlyFunction& operator=(const CMoveOnlyFunction&) = delete;

    explicit operator bool() const { return m_held != nullptr; }
    // Test the holder first, since an empty one would call through null.
    R operator()(Args... args) const { return m_held->call(std::forward<Args>(args)...); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual R call(Args... args) = 0;
    };
    template <class F>
    struct Holder final : Base {
        template <class G>
        explicit Holder(G&& g) : f(std::forward<G>(g))
        {
        }
        R call(Args... args) override { return std::invoke(f, std::forward<Args>(args)...); }
        F f;
    };
    std::unique_ptr<Base> m_held;
};

}  // namespace Ostrel
