// The math library. Results are single-precision script floats computed in
// double precision; abs() works on integers.

#include "sqstdmath.h"

#include <cmath>
#include <cstdlib>

#include "sqstdcommon.h"

namespace sqstd {

namespace {

// The numeric argument at `idx` as a double. An integer becomes a script
// float first, rounding as the script's own conversion does: sin(16777217)
// is sin(16777216).
double Arg(HSQUIRRELVM v, SQInteger idx) {
    SQFloat f = 0;
    sq_getfloat(v, idx, &f);
    return f;
}

template <double (*F)(double)>
SQInteger Unary(HSQUIRRELVM v) {
    sq_pushfloat(v, static_cast<SQFloat>(F(Arg(v, 2))));
    return 1;
}

template <double (*F)(double, double)>
SQInteger Binary(HSQUIRRELVM v) {
    sq_pushfloat(v, static_cast<SQFloat>(F(Arg(v, 2), Arg(v, 3))));
    return 1;
}

double Sqrt(double x) { return std::sqrt(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Tan(double x) { return std::tan(x); }
double Atan(double x) { return std::atan(x); }
double Atan2(double y, double x) { return std::atan2(y, x); }
double Pow(double x, double y) { return std::pow(x, y); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Exp(double x) { return std::exp(x); }
double Fabs(double x) { return std::fabs(x); }

SQInteger math_srand(HSQUIRRELVM v) {
    SQInteger seed = 0;
    if (sq_gettype(v, 2) == OT_FLOAT) seed = static_cast<SQInteger>(Arg(v, 2));
    else sq_getinteger(v, 2, &seed);
    std::srand(static_cast<unsigned>(seed));
    return 0;
}

SQInteger math_rand(HSQUIRRELVM v) {
    sq_pushinteger(v, static_cast<SQInteger>(std::rand()));
    return 1;
}

// Integer absolute value; the most negative integer stays as it is.
SQInteger math_abs(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);  // a float truncates; out of range saturates like every conversion
    uint32_t u = static_cast<uint32_t>(i);
    if (i < 0) u = 0u - u;
    sq_pushinteger(v, static_cast<SQInteger>(u));
    return 1;
}

const SQRegFunction kMathFunctions[] = {
    {"sqrt", Unary<Sqrt>, 2, ".n"},
    {"sin", Unary<Sin>, 2, ".n"},
    {"cos", Unary<Cos>, 2, ".n"},
    {"asin", Unary<Asin>, 2, ".n"},
    {"acos", Unary<Acos>, 2, ".n"},
    {"log", Unary<Log>, 2, ".n"},
    {"log10", Unary<Log10>, 2, ".n"},
    {"tan", Unary<Tan>, 2, ".n"},
    {"atan", Unary<Atan>, 2, ".n"},
    {"atan2", Binary<Atan2>, 3, ".nn"},
    {"pow", Binary<Pow>, 3, ".nn"},
    {"floor", Unary<Floor>, 2, ".n"},
    {"ceil", Unary<Ceil>, 2, ".n"},
    {"exp", Unary<Exp>, 2, ".n"},
    {"srand", math_srand, 2, ".n"},
    {"rand", math_rand, 1, nullptr},
    {"fabs", Unary<Fabs>, 2, ".n"},
    {"abs", math_abs, 2, ".n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

}  // namespace sqstd

extern "C" SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
    if (sq_gettype(v, -1) != OT_TABLE) return sq_throwerror(v, "table expected");
    sqstd::RegisterFunctions(v, sqstd::kMathFunctions);
    sq_pushstring(v, "RAND_MAX", -1);
    sq_pushinteger(v, RAND_MAX);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "PI", -1);
    sq_pushfloat(v, static_cast<SQFloat>(3.14159265358979323846));
    sq_newslot(v, -3, SQFalse);
    return SQ_OK;
}
