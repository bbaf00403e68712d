/*
 * Wraps a C++ callable in a lambda that unpacks a HostCall, calls it and stores what it returns.
 * bind() and bindMethod() take the parameter list from CallableTraits at compile time; at run time
 * invoke() or invokeMethod() reads each argument through readArg() and passes a non-void result to
 * writeResult(). An unsupported parameter type stops the build.
 */
#pragma once
// Adapters from plain C++ callables to HostFunction. The callable's
// parameter types say how each script argument is read (qint64/int,
// double, bool, QString, QChar, pointers to ScriptObject classes), and its
// return type how the result goes back (std::unique_ptr of an object: a new
// object the script owns). bindMethod() passes the object of the call as the
// first parameter (a reference to its C++ class).
#include "platform/script/hostcall.h"
#include "platform/script/scriptobject.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace script {

namespace detail {

// A lambda or functor is described by its call operator, which must be neither overloaded nor a
// template, since its address is taken here.
template <class T>
struct CallableTraits : CallableTraits<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct CallableTraits<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};

// Returns by value with const and reference stripped, so a "const QString &" parameter binds to a
// temporary that lives until the call returns.
template <class T>
std::remove_cv_t<std::remove_reference_t<T>> readArg(HostCall &c, int i)
{
    using D = std::remove_cv_t<std::remove_reference_t<T>>;
    // bool has to be tested before the integral case, which would accept it too.
    if constexpr (std::is_same_v<D, QString>)
        return c.stringArg(i);
    else if constexpr (std::is_same_v<D, bool>)
        return c.boolArg(i);
    else if constexpr (std::is_same_v<D, QChar>)
        return c.charArg(i);
    else if constexpr (std::is_floating_point_v<D>)
        return D(c.floatArg(i));
    else if constexpr (std::is_integral_v<D>)
        return D(c.intArg(i));
    else if constexpr (std::is_pointer_v<D>)
        return c.objectArg<std::remove_pointer_t<D>>(i);
    else
        static_assert(sizeof(D) == 0, "unsupported argument type");
}

// The return type decides ownership: a raw pointer is stored as borrowed, a unique_ptr is moved
// into the script's care. A QChar goes back as its code unit, 'A' as 65, the form charArg() reads.
template <class R>
void writeResult(HostCall &c, R &&r)
{
    using D = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (std::is_same_v<D, QString>)
        c.setString(r);
    else if constexpr (std::is_same_v<D, bool>)
        c.setBool(r);
    else if constexpr (std::is_same_v<D, QChar>)
        c.setInt(r.unicode());
    else if constexpr (std::is_floating_point_v<D>)
        c.setFloat(double(r));
    else if constexpr (std::is_integral_v<D>)
        c.setInt(qint64(r));
    else if constexpr (std::is_pointer_v<D>)
        c.setBorrowed(r);
    else
        c.setObject(std::move(r));
}

// The index pack reads argument I + offset for parameter I. C++ leaves the order of these reads
// open, so no read may depend on another.
template <class F, class Args, size_t... I>
void invoke(F &f, HostCall &c, int offset, std::index_sequence<I...>)
{
    using R = typename CallableTraits<F>::Result;
    if constexpr (std::is_void_v<R>)
        f(readArg<std::tuple_element_t<I, Args>>(c, int(I) + offset)...);
    else
        writeResult(c, f(readArg<std::tuple_element_t<I, Args>>(c, int(I) + offset)...));
}

template <class F, class Self, class Args, size_t... I>
void invokeMethod(F &f, Self &self, HostCall &c, std::index_sequence<I...>)
{
    using R = typename CallableTraits<F>::Result;
    if constexpr (std::is_void_v<R>)
        f(self, readArg<std::tuple_element_t<I, Args>>(c, int(I))...);
    else
        writeResult(c, f(self, readArg<std::tuple_element_t<I, Args>>(c, int(I))...));
}

template <class Tuple>
struct TupleTail;
template <class H, class... T>
struct TupleTail<std::tuple<H, T...>> {
    using Type = std::tuple<T...>;
};

} // namespace detail

template <class F>
HostFunction bind(F f)
{
    using Args = typename detail::CallableTraits<F>::Args;
    // mutable lets a callable with a non-const operator() run; state it keeps lasts from call to
    // call.
    return [f](HostCall &c) mutable {
        detail::invoke<F, Args>(f, c, 0, std::make_index_sequence<std::tuple_size_v<Args>>{});
    };
}

template <class F>
HostFunction bindMethod(F f)
{
    using All = typename detail::CallableTraits<F>::Args;
    using Self = std::remove_reference_t<std::tuple_element_t<0, All>>;
    using Rest = typename detail::TupleTail<All>::Type;
    // For f(TStringList &l, int i), Self is TStringList and Rest holds int, so i comes from script
    // argument 0. self() raises EInvalidCast when the object is of another class, before any
    // argument is read.
    return [f](HostCall &c) mutable {
        Self *self = c.template self<Self>();
        detail::invokeMethod<F, Self, Rest>(f, *self, c, std::make_index_sequence<std::tuple_size_v<Rest>>{});
    };
}

} // namespace script
