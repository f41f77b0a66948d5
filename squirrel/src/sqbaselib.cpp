// The base library: global functions and the default delegates of every type.

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "sqvm.h"

namespace {

SQObjectPtr& arg(HSQUIRRELVM v, SQInteger idx) { return v->_stack[v->_stackbase + idx - 1]; }

bool str2num(const std::string& s, SQObjectPtr& res) {
    const char* p = s.c_str();
    char* end;
    if (s.find('.') != std::string::npos) {
        double d = strtod(p, &end);
        if (end == p) return false;
        // Narrowing a double beyond the float range is undefined; saturate to infinity.
        if (d > FLT_MAX) d = HUGE_VAL;
        if (d < -FLT_MAX) d = -HUGE_VAL;
        res = SQObjectPtr(static_cast<SQFloat>(d));
    } else {
        long r = strtol(p, &end, 10);
        if (end == p) return false;
        // Saturate like a 32-bit long does.
        if (r > INT32_MAX) r = INT32_MAX;
        if (r < INT32_MIN) r = INT32_MIN;
        res = SQObjectPtr(static_cast<SQInteger>(r));
    }
    return true;
}

// ---- globals ---------------------------------------------------------------

SQInteger base_dummy(HSQUIRRELVM) { return 0; }

SQInteger base_seterrorhandler(HSQUIRRELVM v) {
    sq_seterrorhandler(v);
    return 0;
}

SQInteger base_setdebughook(HSQUIRRELVM v) {
    sq_setdebughook(v);
    return 0;
}

// Any value but null switches it on, false and 0 included.
SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
    sq_enabledebuginfo(v, sq_gettype(v, 2) != OT_NULL ? SQTrue : SQFalse);
    return 0;
}

SQInteger base_getstackinfos(HSQUIRRELVM v) {
    SQInteger level;
    SQStackInfos si;
    sq_getinteger(v, -1, &level);
    if (SQ_FAILED(sq_stackinfos(v, level, &si))) return 0;
    const char* fn = si.funcname ? si.funcname : "unknown";
    const char* src = si.source ? si.source : "unknown";
    sq_newtable(v);
    sq_pushstring(v, "func", -1);
    sq_pushstring(v, fn, -1);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "src", -1);
    sq_pushstring(v, src, -1);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "line", -1);
    sq_pushinteger(v, si.line);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "locals", -1);
    sq_newtable(v);
    SQInteger seq = 0;
    const char* name;
    while ((name = sq_getlocal(v, static_cast<SQUnsignedInteger>(level), static_cast<SQUnsignedInteger>(seq)))) {
        sq_pushstring(v, name, -1);
        sq_push(v, -2);
        sq_newslot(v, -4, SQFalse);
        sq_pop(v, 1);
        seq++;
    }
    sq_newslot(v, -3, SQFalse);
    return 1;
}

SQInteger base_getroottable(HSQUIRRELVM v) {
    v->Push(v->_roottable);
    return 1;
}

SQInteger base_getconsttable(HSQUIRRELVM v) {
    v->Push(_ss(v)->_consts);
    return 1;
}

// Both setters hand back null, as the reference does.
SQInteger base_setroottable(HSQUIRRELVM v) { return SQ_FAILED(sq_setroottable(v)) ? SQ_ERROR : 0; }

SQInteger base_setconsttable(HSQUIRRELVM v) { return SQ_FAILED(sq_setconsttable(v)) ? SQ_ERROR : 0; }

SQInteger base_assert(HSQUIRRELVM v) {
    if (SQVM::IsFalse(arg(v, 2))) return sq_throwerror(v, "assertion failed");
    return 0;
}

SQInteger base_print(HSQUIRRELVM v) {
    sq_tostring(v, 2);
    const SQChar* str;
    sq_getstring(v, -1, &str);
    if (_ss(v)->_printfunc) _ss(v)->_printfunc(v, "%s", str);
    return 0;
}

SQInteger base_compilestring(HSQUIRRELVM v) {
    SQInteger nargs = sq_gettop(v);
    const SQChar* src = nullptr;
    const SQChar* name = "unnamedbuffer";
    SQInteger size;
    sq_getstring(v, 2, &src);
    size = sq_getsize(v, 2);
    if (nargs > 2) sq_getstring(v, 3, &name);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, src, size, name, SQFalse))) return 1;
    return SQ_ERROR;
}

SQInteger base_newthread(HSQUIRRELVM v) {
    // A thread runs script code; a native function has no frame to suspend.
    if (sqtype(arg(v, 2)) != OT_CLOSURE) return sq_throwerror(v, "a thread can only run a script function");
    SQObjectPtr func = arg(v, 2);
    HSQUIRRELVM newv = sq_newthread(v, 1024);
    newv->Push(func);
    return 1;
}

SQInteger base_suspend(HSQUIRRELVM v) { return sq_suspendvm(v); }

SQInteger base_array(HSQUIRRELVM v) {
    SQInteger size = tointeger(arg(v, 2));
    if (size < 0) return sq_throwerror(v, "array size cannot be negative");
    if (size > kMaxArraySize) return sq_throwerror(v, "array size too large");
    SQArray* a = new SQArray(_ss(v), size);
    SQObjectPtr ap(a);
    if (sq_gettop(v) > 2) {
        for (auto& e : a->_values) e = arg(v, 3);
    }
    v->Push(ap);
    return 1;
}

SQInteger base_type(HSQUIRRELVM v) {
    const SQObjectPtr& o = arg(v, 2);
    sq_pushstring(v, sqtype(o) == OT_USERPOINTER ? "userdata" : GetTypeName(o), -1);
    return 1;
}

SQInteger base_collectgarbage(HSQUIRRELVM v) {
    sq_pushinteger(v, sq_collectgarbage(v));
    return 1;
}

// ---- shared delegate members ---------------------------------------------

SQInteger default_delegate_len(HSQUIRRELVM v) {
    v->Push(SQObjectPtr(sq_getsize(v, 1)));
    return 1;
}

// tofloat() and tointeger(): numbers and numeric strings convert, bools give
// 0 or 1, anything else gives null.
template <typename T, T (*Convert)(const SQObject&)>
SQInteger default_delegate_tonumber(HSQUIRRELVM v) {
    const SQObjectPtr& o = arg(v, 1);
    switch (sqtype(o)) {
    case OT_STRING: {
        SQObjectPtr res;
        if (str2num(_string(o)->_val, res)) {
            v->Push(SQObjectPtr(Convert(res)));
            return 1;
        }
        return sq_throwerror(v, "cannot convert the string");
    }
    case OT_INTEGER: case OT_FLOAT: v->Push(SQObjectPtr(Convert(o))); return 1;
    case OT_BOOL: v->Push(SQObjectPtr(static_cast<T>(_integer(o) ? 1 : 0))); return 1;
    default: v->Push(SQObjectPtr()); return 1;
    }
}

SQInteger default_delegate_tofloat(HSQUIRRELVM v) { return default_delegate_tonumber<SQFloat, tofloat>(v); }

SQInteger default_delegate_tointeger(HSQUIRRELVM v) { return default_delegate_tonumber<SQInteger, tointeger>(v); }

SQInteger default_delegate_tostring(HSQUIRRELVM v) {
    sq_tostring(v, 1);
    return 1;
}

SQInteger obj_delegate_weakref(HSQUIRRELVM v) {
    sq_weakref(v, 1);
    return 1;
}

SQInteger obj_clear(HSQUIRRELVM v) { return sq_clear(v, -1); }

SQInteger number_delegate_tochar(HSQUIRRELVM v) {
    char c = static_cast<char>(tointeger(arg(v, 1)));
    v->Push(SQObjectPtr(_ss(v)->NewString(&c, 1)));
    return 1;
}

// ---- table ---------------------------------------------------------------

SQInteger table_rawdelete(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue))) return SQ_ERROR;
    return 1;
}

SQInteger container_rawexists(HSQUIRRELVM v) {
    if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
        sq_pushbool(v, SQTrue);
        return 1;
    }
    sq_pushbool(v, SQFalse);
    return 1;
}

SQInteger table_rawset(HSQUIRRELVM v) { return sq_rawset(v, -3); }

SQInteger table_rawget(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_rawget(v, -2)) ? 1 : SQ_ERROR; }

// ---- array ---------------------------------------------------------------

// The parameter check has made sure of an array and exactly one value.
SQInteger array_append(HSQUIRRELVM v) {
    SQArray* a = _array(arg(v, 1));
    if (a->Size() >= kMaxArraySize) return sq_throwerror(v, "array size too large");
    a->_values.push_back(arg(v, 2));
    return 0;
}

SQInteger array_extend(HSQUIRRELVM v) {
    SQObjectPtr other = arg(v, 2);
    auto& dst = _array(arg(v, 1))->_values;
    auto src = _array(other)->_values;
    if (dst.size() + src.size() > static_cast<size_t>(kMaxArraySize)) return sq_throwerror(v, "array size too large");
    dst.insert(dst.end(), src.begin(), src.end());
    return 0;
}

SQInteger array_reverse(HSQUIRRELVM v) { return sq_arrayreverse(v, -1); }

SQInteger array_pop(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)) ? 1 : SQ_ERROR; }

SQInteger array_top(HSQUIRRELVM v) {
    SQArray* a = _array(arg(v, 1));
    if (a->_values.empty()) return sq_throwerror(v, "top() on a empty array");
    v->Push(a->_values.back());
    return 1;
}

SQInteger array_insert(HSQUIRRELVM v) {
    SQArray* a = _array(arg(v, 1));
    SQInteger idx = tointeger(arg(v, 2));
    if (idx < 0 || idx > a->Size()) return sq_throwerror(v, "index out of range");
    if (a->Size() >= kMaxArraySize) return sq_throwerror(v, "array size too large");
    a->_values.insert(a->_values.begin() + idx, arg(v, 3));
    return 0;
}

SQInteger array_remove(HSQUIRRELVM v) {
    SQArray* a = _array(arg(v, 1));
    SQInteger idx = tointeger(arg(v, 2));
    if (idx < 0 || idx >= a->Size()) return sq_throwerror(v, "idx out of range");
    SQObjectPtr val = a->_values[idx];
    a->_values.erase(a->_values.begin() + idx);
    v->Push(val);
    return 1;
}

SQInteger array_resize(HSQUIRRELVM v) {
    SQArray* a = _array(arg(v, 1));
    SQInteger size = tointeger(arg(v, 2));
    if (size < 0) return sq_throwerror(v, "resizing to a negative size");
    if (size > kMaxArraySize) return sq_throwerror(v, "array size too large");
    SQObjectPtr fill;
    if (sq_gettop(v) > 2) fill = arg(v, 3);
    a->_values.resize(static_cast<size_t>(size), fill);
    return 0;
}

// Quicksort with the leftmost element as pivot; the comparison sequence is
// observable through the comparator, so its shape matters.
// The comparator is called once per comparison: its arguments go straight
// onto the stack and it is called as sq_call would call it, without the
// API's pushes and pops around each call.
SQ_FORCE_INLINE bool qsort_compare(HSQUIRRELVM v, const SQObjectPtr& a, const SQObjectPtr& b, const SQObjectPtr* cmp, SQInteger& ret) {
    if (!cmp) return v->ObjCmp(a, b, ret);
    const SQInteger base = v->_top;
    v->EnsureStack(base + 3);
    // The sort cleared these slots before its first comparison and every
    // call leaves them null: the arguments are counted copies written in
    // place.
    SQObjectPtr* const args = v->_stack.data() + base;
    new (&args[0]) SQObjectPtr(v->_roottable);
    new (&args[1]) SQObjectPtr(a);
    new (&args[2]) SQObjectPtr(b);
    v->_top = base + 3;
    SQObjectPtr r;
    // A script function goes to the interpreter as Call would send it. Its
    // frame starts at the arguments and clears them when it ends.
    const bool script = sqtype(*cmp) == OT_CLOSURE;
    const bool ok = script ? v->CallHeldClosure(*cmp, 3, base, r, false) : v->Call(*cmp, 3, base, r, false);
    // (The call may have moved the stack.)
    const SQObjectPtr* const left = v->_stack.data() + base;
    if (script && v->_top == base + 3 && sqtype(left[0]) == OT_NULL && sqtype(left[1]) == OT_NULL &&
        sqtype(left[2]) == OT_NULL)
        v->_top = base;
    else
        v->Pop(3);
    if (!ok) {
        if (!sq_isstring(v->_lasterror)) v->Raise_Error("compare func failed");
        return false;
    }
    // The result is read as an integer; anything that is no number (null,
    // a bool, a string) is no answer, and the last one still stands.
    if (sqisnumeric(r)) ret = tointeger(r);
    return true;
}

// One partition of [l, r] around its leftmost element, which ends at `j`.
// `n` is the array's size when the sort began.
bool qsort_partition(HSQUIRRELVM v, SQArray* a, SQInteger n, SQInteger l, SQInteger r, const SQObjectPtr* cmp,
                     SQInteger& j) {
    auto at = [&](SQInteger i) -> bool {
        if (a->Size() != n || i < 0 || i >= n) {
            v->Raise_Error("array modified during sort");
            return false;
        }
        return true;
    };
    if (!at(l) || !at(r)) return false;
    SQObjectPtr pivot = a->_values[l];
    SQInteger i = l;
    j = r + 1;
    // Before a comparator has answered a number in this range, its element
    // counts as greater than the pivot: the scan from the left stops and
    // the one from the right runs out, so a comparator that never answers
    // a number fails the sort.
    SQInteger ret = 1;
    for (;;) {
        do {
            ++i;
            if (i > r) break;
            if (!at(i)) return false;
            // Two numbers under the default order: nothing can run in
            // between, so neither needs holding.
            if (!cmp && CompareNumbers(a->_values[i], pivot, ret)) continue;
            SQObjectPtr e = a->_values[i];
            if (!qsort_compare(v, e, pivot, cmp, ret)) return false;
        } while (ret <= 0);
        do {
            --j;
            if (j < 0) {
                v->Raise_Error("Invalid qsort, probably compare function defect");
                return false;
            }
            if (!at(j)) return false;
            if (!cmp && CompareNumbers(a->_values[j], pivot, ret)) continue;
            SQObjectPtr e = a->_values[j];
            if (!qsort_compare(v, e, pivot, cmp, ret)) return false;
        } while (ret > 0);
        if (i >= j) break;
        if (!at(i) || !at(j)) return false;
        std::swap(a->_values[i], a->_values[j]);
    }
    if (!at(l) || !at(j)) return false;
    std::swap(a->_values[l], a->_values[j]);
    return true;
}

bool qsort_array(HSQUIRRELVM v, SQArray* a, SQInteger l, SQInteger r, const SQObjectPtr* cmp) {
    const SQInteger n = a->Size();
    // The ranges still to sort, the next last: a range's left part is
    // sorted before its right part, as a recursive sort does, but the
    // depth does not grow with the array (a sorted one nests once per
    // element).
    std::vector<std::pair<SQInteger, SQInteger>> pending;
    // A comparator that answers consistently makes each element a pivot at
    // most once. One that does not can send the scan from the right past
    // the range's start, and the ranges that follow then need not shrink:
    // such a sort ends as a defect once it has taken several times the
    // partitions a consistent one could (those that end take fewer).
    SQInteger partitions = 4 * n + 16;
    for (;;) {
        if (l >= r) {
            if (pending.empty()) return true;
            l = pending.back().first;
            r = pending.back().second;
            pending.pop_back();
            continue;
        }
        if (--partitions < 0) {
            v->Raise_Error("Invalid qsort, probably compare function defect");
            return false;
        }
        SQInteger j;
        if (!qsort_partition(v, a, n, l, r, cmp, j)) return false;
        pending.emplace_back(j + 1, r);
        r = j - 1;
    }
}

// qsort_array's steps for an array of numbers only, under the default
// order: no script runs in between, so nothing can change the array and no
// value needs holding. Taking the same steps leaves equal numbers (1 and
// 1.0) in the same order.
void qsort_numbers(SQObjectPtr* values, SQInteger l, SQInteger r) {
    while (l < r) {
        const SQObject pivot = values[l];
        SQInteger i = l, j = r + 1;
        SQInteger ret = 0;
        for (;;) {
            do {
                ++i;
                if (i > r) break;
                CompareNumbers(values[i], pivot, ret);
            } while (ret <= 0);
            do {
                --j;  // stops at l at the latest: the pivot equals itself
                CompareNumbers(values[j], pivot, ret);
            } while (ret > 0);
            if (i >= j) break;
            std::swap(static_cast<SQObject&>(values[i]), static_cast<SQObject&>(values[j]));
        }
        std::swap(static_cast<SQObject&>(values[l]), static_cast<SQObject&>(values[j]));
        // The two parts are independent: recursing into the smaller one and
        // looping on the larger bounds the depth by log2(n) whatever the
        // values (an array of equal numbers splits off one element a step).
        if (j - l < r - j) {
            qsort_numbers(values, l, j - 1);
            l = j + 1;
        } else {
            qsort_numbers(values, j + 1, r);
            r = j - 1;
        }
    }
}

SQInteger array_sort(HSQUIRRELVM v) {
    SQObjectPtr keep = arg(v, 1);
    SQArray* a = _array(keep);
    if (a->Size() > 1) {
        // Held here: the stack the argument lives in may move during the sort.
        SQObjectPtr func;
        const SQObjectPtr* cmp = nullptr;
        if (sq_gettop(v) == 2) {
            func = arg(v, 2);
            cmp = &func;
        }
        if (!cmp && std::all_of(a->_values.begin(), a->_values.end(), [](const SQObjectPtr& o) { return sqisnumeric(o); })) {
            qsort_numbers(a->_values.data(), 0, a->Size() - 1);
            return 0;
        }
        if (cmp) {
            // A built-in's top lies below its caller's registers, which may
            // still hold values where the comparator's arguments go: they
            // are let go of once, before the first comparison. The top
            // covers them meanwhile, so a release hook that uses the stack
            // stays above them.
            const SQInteger base = v->_top;
            v->EnsureStack(base + 3);
            v->_top = base + 3;
            for (SQInteger i = base; i < base + 3; i++) v->_stack[i].Null();
            v->_top = base;
        }
        if (!qsort_array(v, a, 0, a->Size() - 1, cmp)) return SQ_ERROR;
    }
    return 0;
}

// Reads (start, end) for slice(); negative values count from the end.
SQInteger get_slice_params(HSQUIRRELVM v, SQInteger len, SQInteger& sidx, SQInteger& eidx) {
    SQInteger top = sq_gettop(v);
    sidx = 0;
    eidx = len;
    if (top > 1) sidx = tointeger(arg(v, 2));
    if (top > 2) eidx = tointeger(arg(v, 3));
    if (sidx < 0) sidx = len + sidx;
    if (eidx < 0) eidx = len + eidx;
    if (eidx < sidx) return sq_throwerror(v, "wrong indexes");
    if (eidx > len) return sq_throwerror(v, "slice out of range");
    if (sidx < 0) {
        // Nothing before the start is read for an empty slice: it is
        // answered, however far before the start it lies.
        if (sidx != eidx) return sq_throwerror(v, "slice out of range");
        sidx = eidx = 0;
    }
    return 0;
}

SQInteger array_slice(HSQUIRRELVM v) {
    SQArray* a = _array(arg(v, 1));
    SQInteger sidx, eidx;
    if (get_slice_params(v, a->Size(), sidx, eidx) < 0) return SQ_ERROR;
    SQArray* na = new SQArray(_ss(v), 0);
    SQObjectPtr nap(na);
    na->_values.assign(a->_values.begin() + sidx, a->_values.begin() + eidx);
    v->Push(nap);
    return 1;
}

// ---- string --------------------------------------------------------------

SQInteger string_slice(HSQUIRRELVM v) {
    SQString* s = _string(arg(v, 1));
    SQInteger sidx, eidx;
    if (get_slice_params(v, s->Len(), sidx, eidx) < 0) return SQ_ERROR;
    v->Push(SQObjectPtr(_ss(v)->NewString(s->_val.data() + sidx, eidx - sidx)));
    return 1;
}

SQInteger string_find(HSQUIRRELVM v) {
    SQString* s = _string(arg(v, 1));
    SQString* sub = _string(arg(v, 2));
    SQInteger start = 0;
    if (sq_gettop(v) > 2) start = tointeger(arg(v, 3));
    if (start >= 0 && start < s->Len()) {
        // Both strings are read whole, zero bytes and all, as every other
        // string function reads them.
        const size_t pos = std::string_view(s->_val).find(std::string_view(sub->_val), static_cast<size_t>(start));
        if (pos != std::string_view::npos) {
            v->Push(SQObjectPtr(static_cast<SQInteger>(pos)));
            return 1;
        }
    }
    return 0;
}

SQInteger string_tocase(HSQUIRRELVM v, bool upper) {
    std::string s = _string(arg(v, 1))->_val;
    for (char& c : s) c = static_cast<char>(upper ? toupper(static_cast<unsigned char>(c)) : tolower(static_cast<unsigned char>(c)));
    v->Push(SQObjectPtr(_ss(v)->NewString(s)));
    return 1;
}
SQInteger string_tolower(HSQUIRRELVM v) { return string_tocase(v, false); }
SQInteger string_toupper(HSQUIRRELVM v) { return string_tocase(v, true); }

// ---- closure -------------------------------------------------------------

SQInteger closure_call(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQTrue)) ? 1 : SQ_ERROR; }
SQInteger closure_pcall(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQFalse)) ? 1 : SQ_ERROR; }

SQInteger closure_acall_impl(HSQUIRRELVM v, bool raiseerror) {
    SQObjectPtr args = arg(v, 2);
    auto vals = _array(args)->_values;
    sq_pop(v, 1);
    for (auto& e : vals) v->Push(e);
    return SQ_SUCCEEDED(sq_call(v, static_cast<SQInteger>(vals.size()), SQTrue, raiseerror ? SQTrue : SQFalse)) ? 1
                                                                                                                 : SQ_ERROR;
}
SQInteger closure_acall(HSQUIRRELVM v) { return closure_acall_impl(v, true); }
SQInteger closure_pacall(HSQUIRRELVM v) { return closure_acall_impl(v, false); }

SQInteger closure_bindenv(HSQUIRRELVM v) { return SQ_FAILED(sq_bindenv(v, 1)) ? SQ_ERROR : 1; }

void set_slot(HSQUIRRELVM v, SQTable* t, const char* key, const SQObjectPtr& val) {
    t->NewSlot(SQObjectPtr(_ss(v)->NewString(key, -1)), val);
}

SQInteger closure_getinfos(HSQUIRRELVM v) {
    SQObjectPtr o = arg(v, 1);
    SQSharedState* ss = _ss(v);
    SQTable* res = new SQTable(ss, 4);
    SQObjectPtr resp(res);
    if (sqtype(o) == OT_CLOSURE) {
        SQFunctionProto* f = _funcproto(_closure(o)->_function);
        SQInteger nparams = static_cast<SQInteger>(f->_parameters.size()) + (f->_varparams ? 1 : 0);
        SQArray* params = new SQArray(ss, nparams);
        SQObjectPtr pp(params);
        for (size_t n = 0; n < f->_parameters.size(); n++) params->_values[n] = f->_parameters[n];
        if (f->_varparams) params->_values[nparams - 1] = SQObjectPtr(ss->NewString("...", -1));
        set_slot(v, res, "native", SQObjectPtr(false));
        set_slot(v, res, "name", f->_name);
        set_slot(v, res, "src", f->_sourcename);
        set_slot(v, res, "parameters", pp);
        set_slot(v, res, "varargs", SQObjectPtr(f->_varparams));
    } else {
        SQNativeClosure* nc = _nativeclosure(o);
        set_slot(v, res, "native", SQObjectPtr(true));
        set_slot(v, res, "name", nc->_name);
        set_slot(v, res, "paramscheck", SQObjectPtr(nc->_nparamscheck));
        SQObjectPtr typecheck;
        if (!nc->_typecheck.empty()) {
            SQArray* tc = new SQArray(ss, static_cast<SQInteger>(nc->_typecheck.size()));
            typecheck = SQObjectPtr(tc);
            for (size_t n = 0; n < nc->_typecheck.size(); n++) tc->_values[n] = SQObjectPtr(nc->_typecheck[n]);
        }
        set_slot(v, res, "typecheck", typecheck);
    }
    v->Push(resp);
    return 1;
}

// ---- generator / thread ---------------------------------------------------

SQInteger generator_getstatus(HSQUIRRELVM v) {
    switch (_generator(arg(v, 1))->_state) {
    case SQGenerator::eSuspended: sq_pushstring(v, "suspended", -1); break;
    case SQGenerator::eRunning: sq_pushstring(v, "running", -1); break;
    case SQGenerator::eDead: sq_pushstring(v, "dead", -1); break;
    }
    return 1;
}

const char* thread_status(HSQUIRRELVM th) {
    switch (sq_getvmstate(th)) {
    case SQ_VMSTATE_IDLE: return "idle";
    case SQ_VMSTATE_RUNNING: return "running";
    default: return "suspended";
    }
}

// After a thread finishes, its stack holds just its function again.
void thread_reset(HSQUIRRELVM th) {
    if (sq_getvmstate(th) == SQ_VMSTATE_IDLE) {
        th->_stackbase = 0;
        th->SetTop(1);
    }
}

SQInteger thread_call(HSQUIRRELVM v) {
    SQObjectPtr o = arg(v, 1);
    SQVM* th = _thread(o);
    // A suspended thread is refused with a null error (scripts catch it as
    // such); a running one with a message.
    const SQInteger state = sq_getvmstate(th);
    if (state == SQ_VMSTATE_SUSPENDED) {
        sq_reseterror(v);
        return SQ_ERROR;
    }
    if (state != SQ_VMSTATE_IDLE) return sq_throwerror(v, "wrong status");
    thread_reset(th);  // an earlier run may have been cut short by a C++ exception
    if (th->_top < 1) return sq_throwerror(v, "the thread has no function to run");
    SQInteger nparams = sq_gettop(v);
    th->Push(th->_roottable);
    for (SQInteger i = 2; i <= nparams; i++) th->Push(arg(v, i));
    if (SQ_SUCCEEDED(sq_call(th, nparams, SQTrue, SQFalse))) {
        SQObjectPtr r = th->_stack[th->_top - 1];
        th->Pop();
        thread_reset(th);
        v->Push(r);
        return 1;
    }
    v->_lasterror = th->_lasterror;
    thread_reset(th);
    return SQ_ERROR;
}

SQInteger thread_wakeup(HSQUIRRELVM v) {
    SQObjectPtr o = arg(v, 1);
    SQVM* th = _thread(o);
    SQInteger state = sq_getvmstate(th);
    if (state != SQ_VMSTATE_SUSPENDED) {
        return sq_throwerror(v, state == SQ_VMSTATE_IDLE ? "cannot wakeup a idle thread" : "cannot wakeup a running thread");
    }
    SQObjectPtr wake;
    if (sq_gettop(v) > 1) wake = arg(v, 2);
    th->Push(wake);
    // Unlike a thread's first call, an error after a wakeup is reported by
    // the thread's own error handler before it reaches the caller.
    if (SQ_SUCCEEDED(sq_wakeupvm(th, SQTrue, SQTrue, SQTrue))) {
        SQObjectPtr r = th->_stack[th->_top - 1];
        th->Pop();
        thread_reset(th);
        v->Push(r);
        return 1;
    }
    v->_lasterror = th->_lasterror;
    thread_reset(th);
    return SQ_ERROR;
}

SQInteger thread_getstatus(HSQUIRRELVM v) {
    sq_pushstring(v, thread_status(_thread(arg(v, 1))), -1);
    return 1;
}

// ---- class / instance / weakref -------------------------------------------

SQInteger class_getattributes(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getattributes(v, -2)) ? 1 : SQ_ERROR; }
SQInteger class_setattributes(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_setattributes(v, -3)) ? 1 : SQ_ERROR; }
SQInteger class_instance(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_createinstance(v, -1)) ? 1 : SQ_ERROR; }
SQInteger instance_getclass(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getclass(v, 1)) ? 1 : SQ_ERROR; }
SQInteger weakref_ref(HSQUIRRELVM v) { return SQ_FAILED(sq_getweakrefval(v, 1)) ? SQ_ERROR : 1; }

// ---- registration ---------------------------------------------------------

struct Reg {
    const char* name;
    SQFUNCTION f;
    SQInteger nparamscheck;
    const char* typemask;
    bool leaf = false;         // see SQNativeClosure::_leaf
    SQNativeClosure::InlineCall inlinecall = SQNativeClosure::kNotInline;  // see SQNativeClosure::_inlinecall
};

const Reg kBaseFuncs[] = {
    {"seterrorhandler", base_seterrorhandler, 2, nullptr},
    {"setdebughook", base_setdebughook, 2, nullptr},
    {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
    {"getstackinfos", base_getstackinfos, 2, ".n"},
    {"getroottable", base_getroottable, 1, nullptr},
    {"setroottable", base_setroottable, 2, nullptr},
    {"getconsttable", base_getconsttable, 1, nullptr},
    {"setconsttable", base_setconsttable, 2, nullptr},
    {"assert", base_assert, 2, nullptr},
    {"print", base_print, 2, nullptr},
    {"compilestring", base_compilestring, -2, ".ss"},
    {"newthread", base_newthread, 2, ".c"},
    {"suspend", base_suspend, -1, nullptr},
    {"array", base_array, -2, ".n"},
    {"type", base_type, 2, nullptr},
    {"dummy", base_dummy, 0, nullptr},
    {"collectgarbage", base_collectgarbage, 1, "t"},
};

const Reg kTableDelegate[] = {
    {"len", default_delegate_len, 1, "t", true, SQNativeClosure::kLength},
    {"rawget", table_rawget, 2, "t"},
    {"rawset", table_rawset, 3, "t"},
    {"rawdelete", table_rawdelete, 2, "t"},
    {"rawin", container_rawexists, 2, "t"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {"clear", obj_clear, 1, "."},
};

const Reg kArrayDelegate[] = {
    {"len", default_delegate_len, 1, "a", true, SQNativeClosure::kLength},
    {"append", array_append, 2, "a", true, SQNativeClosure::kArrayAppend},
    {"extend", array_extend, 2, "aa"},
    {"push", array_append, 2, "a", true, SQNativeClosure::kArrayAppend},
    {"pop", array_pop, 1, "a", true},
    {"top", array_top, 1, "a", true},
    {"insert", array_insert, 3, "an"},
    {"remove", array_remove, 2, "an"},
    {"resize", array_resize, -2, "an"},
    {"reverse", array_reverse, 1, "a"},
    {"sort", array_sort, -1, "ac"},
    {"slice", array_slice, -1, "ann"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {"clear", obj_clear, 1, "."},
};

const Reg kStringDelegate[] = {
    {"len", default_delegate_len, 1, "s", true, SQNativeClosure::kLength},
    {"tointeger", default_delegate_tointeger, 1, "s"},
    {"tofloat", default_delegate_tofloat, 1, "s"},
    {"tostring", default_delegate_tostring, 1, "."},
    {"slice", string_slice, -1, " s n  n"},
    {"find", string_find, -2, "s s n "},
    {"tolower", string_tolower, 1, "s"},
    {"toupper", string_toupper, 1, "s"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
};

const Reg kNumberDelegate[] = {
    {"tointeger", default_delegate_tointeger, 1, "n|b"},
    {"tofloat", default_delegate_tofloat, 1, "n|b"},
    {"tostring", default_delegate_tostring, 1, "."},
    {"tochar", number_delegate_tochar, 1, "n|b"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
};

const Reg kClosureDelegate[] = {
    {"call", closure_call, -1, "c"},
    {"pcall", closure_pcall, -1, "c"},
    {"acall", closure_acall, 2, "ca"},
    {"pacall", closure_pacall, 2, "ca"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {"bindenv", closure_bindenv, 2, "c x|y|t"},
    {"getinfos", closure_getinfos, 1, "c"},
};

const Reg kGeneratorDelegate[] = {
    {"getstatus", generator_getstatus, 1, "g"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
};

const Reg kThreadDelegate[] = {
    {"call", thread_call, -1, "v"},
    {"wakeup", thread_wakeup, -1, "v"},
    {"getstatus", thread_getstatus, 1, "v"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
};

const Reg kClassDelegate[] = {
    {"getattributes", class_getattributes, 2, "y."},
    {"setattributes", class_setattributes, 3, "y.."},
    {"rawin", container_rawexists, 2, "y"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
    {"instance", class_instance, 1, "y"},
};

const Reg kInstanceDelegate[] = {
    {"getclass", instance_getclass, 1, "x"},
    {"rawin", container_rawexists, 2, "x"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
};

const Reg kWeakrefDelegate[] = {
    {"ref", weakref_ref, 1, "r"},
    {"weakref", obj_delegate_weakref, 1, nullptr},
    {"tostring", default_delegate_tostring, 1, "."},
};

SQObjectPtr MakeNative(SQSharedState* ss, const Reg& r) {
    SQNativeClosure* nc = new SQNativeClosure(ss, r.f);
    SQObjectPtr p(nc);
    nc->_name = SQObjectPtr(ss->NewString(r.name, -1));
    nc->_nparamscheck = r.nparamscheck;
    nc->_leaf = r.leaf;
    nc->_inlinecall = r.inlinecall;
    if (r.typemask) CompileTypemask(nc->_typecheck, r.typemask);
    return p;
}

template <size_t N>
SQObjectPtr MakeDelegate(SQSharedState* ss, const Reg (&regs)[N]) {
    SQTable* t = new SQTable(ss, 0);
    SQObjectPtr tp(t);
    for (const Reg& r : regs) t->NewSlot(SQObjectPtr(ss->NewString(r.name, -1)), MakeNative(ss, r));
    return tp;
}

}  // namespace

void sq_base_initdelegates(SQSharedState* ss) {
    ss->_table_default_delegate = MakeDelegate(ss, kTableDelegate);
    ss->_array_default_delegate = MakeDelegate(ss, kArrayDelegate);
    ss->_string_default_delegate = MakeDelegate(ss, kStringDelegate);
    ss->_number_default_delegate = MakeDelegate(ss, kNumberDelegate);
    ss->_closure_default_delegate = MakeDelegate(ss, kClosureDelegate);
    ss->_generator_default_delegate = MakeDelegate(ss, kGeneratorDelegate);
    ss->_thread_default_delegate = MakeDelegate(ss, kThreadDelegate);
    ss->_class_default_delegate = MakeDelegate(ss, kClassDelegate);
    ss->_instance_default_delegate = MakeDelegate(ss, kInstanceDelegate);
    ss->_weakref_default_delegate = MakeDelegate(ss, kWeakrefDelegate);
}

void sq_base_register(HSQUIRRELVM v) {
    SQSharedState* ss = _ss(v);
    SQTable* root = _table(v->_roottable);
    for (const Reg& r : kBaseFuncs) root->NewSlot(SQObjectPtr(ss->NewString(r.name, -1)), MakeNative(ss, r));
    root->NewSlot(SQObjectPtr(ss->NewString("_version_", -1)), SQObjectPtr(ss->NewString(SQUIRREL_VERSION, -1)));
    root->NewSlot(SQObjectPtr(ss->NewString("_charsize_", -1)), SQObjectPtr(static_cast<SQInteger>(sizeof(SQChar))));
    root->NewSlot(SQObjectPtr(ss->NewString("_intsize_", -1)), SQObjectPtr(static_cast<SQInteger>(sizeof(SQInteger))));
    root->NewSlot(SQObjectPtr(ss->NewString("_floatsize_", -1)), SQObjectPtr(static_cast<SQInteger>(sizeof(SQFloat))));
}
