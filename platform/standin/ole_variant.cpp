// VARIANT: initialisation, clearing, copying and the coercions automation callers rely on.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "platform/standin/faults.h"
#include "platform/standin/ole.h"

namespace {

// A scalar on its way between types: the exact integer when the source had one, else the real.
struct Number {
    bool integral = true;
    long long whole = 0;
    unsigned long long unsignedWhole = 0;  // for VT_UI8 values above the signed range
    bool bigUnsigned = false;
    double real = 0;
};

std::optional<Number> FromInteger(long long value) {
    Number n;
    n.whole = value;
    n.real = static_cast<double>(value);
    return n;
}

std::optional<Number> FromReal(double value) {
    Number n;
    n.integral = false;
    n.real = value;
    return n;
}

bool IsSpace(OLECHAR c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// A decimal number in a text, blanks around it allowed; nullopt when it is none.
std::optional<double> ParseNumber(BSTR text) {
    std::string ascii;
    for (UINT i = 0, n = SysStringLen(text); i < n; ++i) {
        if (text[i] > 0x7F) return std::nullopt;
        ascii.push_back(static_cast<char>(text[i]));
    }
    std::size_t begin = 0, end = ascii.size();
    while (begin < end && IsSpace(static_cast<OLECHAR>(ascii[begin]))) ++begin;
    while (end > begin && IsSpace(static_cast<OLECHAR>(ascii[end - 1]))) --end;
    ascii = ascii.substr(begin, end - begin);
    if (ascii.empty()) return std::nullopt;
    for (char c : ascii)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' ||
              c == 'e' || c == 'E'))
            return std::nullopt;
    char* stop = nullptr;
    const double value = std::strtod(ascii.c_str(), &stop);
    if (stop != ascii.c_str() + ascii.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<Number> ToNumber(const VARIANT& v, HRESULT& error) {
    error = DISP_E_TYPEMISMATCH;
    switch (v.vt) {
        case VT_EMPTY:
            return FromInteger(0);
        case VT_I1:
            return FromInteger(v.cVal);
        case VT_UI1:
            return FromInteger(v.bVal);
        case VT_I2:
            return FromInteger(v.iVal);
        case VT_UI2:
            return FromInteger(v.uiVal);
        case VT_I4:
        case VT_INT:
            return FromInteger(v.lVal);
        case VT_UI4:
        case VT_UINT:
            return FromInteger(v.ulVal);
        case VT_I8:
            return FromInteger(v.llVal);
        case VT_UI8: {
            Number n;
            n.unsignedWhole = v.ullVal;
            n.bigUnsigned =
                v.ullVal > static_cast<unsigned long long>(std::numeric_limits<long long>::max());
            n.whole = static_cast<long long>(v.ullVal);
            n.real = static_cast<double>(v.ullVal);
            return n;
        }
        case VT_R4:
            return FromReal(v.fltVal);
        case VT_R8:
        case VT_DATE:
            return FromReal(v.dblVal);
        case VT_BOOL:
            return FromInteger(v.boolVal != 0 ? -1 : 0);
        case VT_BSTR: {
            auto value = ParseNumber(v.bstrVal);
            if (!value) return std::nullopt;
            return FromReal(*value);
        }
        default:
            return std::nullopt;
    }
}

// The integer a number rounds to (halves to even), if it lies in [low, high].
template <class T>
std::optional<T> RoundedInto(const Number& n, HRESULT& error) {
    error = DISP_E_OVERFLOW;
    if (n.bigUnsigned) {
        if (std::numeric_limits<T>::is_signed ||
            n.unsignedWhole > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(n.unsignedWhole);
    }
    if (n.integral) {
        if constexpr (std::numeric_limits<T>::is_signed) {
            if (n.whole < static_cast<long long>(std::numeric_limits<T>::min()) ||
                n.whole > static_cast<long long>(std::numeric_limits<T>::max()))
                return std::nullopt;
        } else {
            if (n.whole < 0 ||
                static_cast<unsigned long long>(n.whole) > std::numeric_limits<T>::max())
                return std::nullopt;
        }
        return static_cast<T>(n.whole);
    }
    const double rounded = std::nearbyint(n.real);
    if (!(rounded >= static_cast<double>(std::numeric_limits<T>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<T>::max())))
        return std::nullopt;
    // The top of a 64-bit range is not exactly representable; anything at it overflows.
    if (rounded >= 9223372036854775807.0 && sizeof(T) == 8 && std::numeric_limits<T>::is_signed)
        return std::nullopt;
    if (rounded >= 18446744073709551615.0 && sizeof(T) == 8) return std::nullopt;
    return static_cast<T>(rounded);
}

BSTR AsciiBstr(const std::string& text) {
    std::u16string wide(text.begin(), text.end());
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string RealText(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    return buffer;
}

HRESULT ToText(const VARIANT& v, USHORT flags, VARIANT& out) {
    std::string text;
    switch (v.vt) {
        case VT_EMPTY:
            break;
        case VT_BSTR: {
            out.bstrVal = SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal));
            if (out.bstrVal == nullptr) return E_OUTOFMEMORY;
            out.vt = VT_BSTR;
            return S_OK;
        }
        case VT_BOOL:
            if (flags & VARIANT_ALPHABOOL)
                text = v.boolVal != 0 ? "True" : "False";
            else
                text = v.boolVal != 0 ? "-1" : "0";
            break;
        case VT_R4:
            text = RealText(v.fltVal);
            break;
        case VT_R8:
            text = RealText(v.dblVal);
            break;
        case VT_UI8:
            text = std::to_string(v.ullVal);
            break;
        default: {
            HRESULT error;
            auto n = ToNumber(v, error);
            if (!n) return error;
            text = std::to_string(n->whole);
        }
    }
    out.bstrVal = AsciiBstr(text);
    if (out.bstrVal == nullptr) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    return S_OK;
}

template <class T>
HRESULT ToInteger(const VARIANT& v, VARTYPE type, T VARIANT::*field, VARIANT& out) {
    HRESULT error;
    auto n = ToNumber(v, error);
    if (!n) return error;
    auto value = RoundedInto<T>(*n, error);
    if (!value) return error;
    out.*field = *value;
    out.vt = type;
    return S_OK;
}

// Follows a by-reference value to the one it points to.
VARIANT Dereferenced(const VARIANT& v) {
    if (!(v.vt & VT_BYREF)) return v;
    VARIANT out{};
    out.vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
    switch (out.vt) {
        case VT_I1:
            out.cVal = *v.pcVal;
            break;
        case VT_UI1:
            out.bVal = *v.pbVal;
            break;
        case VT_I2:
            out.iVal = *v.piVal;
            break;
        case VT_UI2:
            out.uiVal = *v.puiVal;
            break;
        case VT_I4:
        case VT_INT:
            out.lVal = *v.plVal;
            break;
        case VT_UI4:
        case VT_UINT:
            out.ulVal = *v.pulVal;
            break;
        case VT_I8:
            out.llVal = *v.pllVal;
            break;
        case VT_UI8:
            out.ullVal = *v.pullVal;
            break;
        case VT_R4:
            out.fltVal = *v.pfltVal;
            break;
        case VT_R8:
        case VT_DATE:
            out.dblVal = *v.pdblVal;
            break;
        case VT_BOOL:
            out.boolVal = *v.pboolVal;
            break;
        case VT_BSTR:
            out.bstrVal = *v.pbstrVal;
            break;
        case VT_VARIANT:
            return Dereferenced(*v.pvarVal);
        default:
            out.vt = VT_ERROR;
            break;
    }
    return out;
}

}  // namespace

void WINAPI VariantInit(VARIANT* value) {
    value->vt = VT_EMPTY;
    value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
}

HRESULT WINAPI VariantClear(VARIANT* value) {
    if (value == nullptr) return E_INVALIDARG;
    switch (value->vt) {
        case VT_BSTR:
            SysFreeString(value->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (value->punkVal) value->punkVal->Release();
            break;
        default:
            break;
    }
    value->vt = VT_EMPTY;
    return S_OK;
}

HRESULT WINAPI VariantCopy(VARIANT* destination, const VARIANT* source) {
    if (auto fault = standin::PlannedFault(__func__)) return static_cast<HRESULT>(fault->error);
    if (destination == nullptr || source == nullptr) return E_INVALIDARG;
    if (destination == source) return S_OK;
    VARIANT copy = *source;
    if (source->vt == VT_BSTR) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (copy.bstrVal == nullptr && source->bstrVal != nullptr) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
        source->punkVal->AddRef();
    }
    VariantClear(destination);
    *destination = copy;
    return S_OK;
}

HRESULT WINAPI VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags,
                                 VARTYPE type) {
    if (auto fault = standin::PlannedFault(__func__)) return static_cast<HRESULT>(fault->error);
    if (destination == nullptr || source == nullptr || (type & VT_BYREF)) return E_INVALIDARG;
    const VARIANT value = Dereferenced(*source);
    if (value.vt == VT_ERROR && (source->vt & VT_BYREF)) return DISP_E_BADVARTYPE;
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = DISP_E_TYPEMISMATCH;
    if (value.vt == VT_NULL) {
        hr = type == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
    } else if (type == value.vt && type != VT_BSTR) {
        hr = VariantCopy(&out, &value);
    } else {
        switch (type) {
            case VT_EMPTY:
                hr = S_OK;
                break;
            case VT_I1:
                hr = ToInteger<CHAR>(value, type, &VARIANT::cVal, out);
                break;
            case VT_UI1:
                hr = ToInteger<BYTE>(value, type, &VARIANT::bVal, out);
                break;
            case VT_I2:
                hr = ToInteger<SHORT>(value, type, &VARIANT::iVal, out);
                break;
            case VT_UI2:
                hr = ToInteger<USHORT>(value, type, &VARIANT::uiVal, out);
                break;
            case VT_I4:
            case VT_INT:
                hr = ToInteger<LONG>(value, type, &VARIANT::lVal, out);
                break;
            case VT_UI4:
            case VT_UINT:
                hr = ToInteger<ULONG>(value, type, &VARIANT::ulVal, out);
                break;
            case VT_I8:
                hr = ToInteger<LONGLONG>(value, type, &VARIANT::llVal, out);
                break;
            case VT_UI8:
                hr = ToInteger<ULONGLONG>(value, type, &VARIANT::ullVal, out);
                break;
            case VT_R8:
            case VT_R4: {
                auto n = ToNumber(value, hr);
                if (n) {
                    hr = S_OK;
                    out.vt = type;
                    if (type == VT_R8)
                        out.dblVal = n->real;
                    else
                        out.fltVal = static_cast<float>(n->real);
                }
                break;
            }
            case VT_BOOL: {
                auto n = ToNumber(value, hr);
                if (n) {
                    hr = S_OK;
                    out.vt = VT_BOOL;
                    out.boolVal = (n->integral ? n->whole != 0 || n->bigUnsigned : n->real != 0)
                                      ? VARIANT_TRUE
                                      : VARIANT_FALSE;
                } else if (value.vt == VT_BSTR) {
                    // The words of the boolean's own text form.
                    std::u16string text(value.bstrVal, SysStringLen(value.bstrVal));
                    for (auto& c : text)
                        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
                    if (text == u"true" || text == u"false") {
                        hr = S_OK;
                        out.vt = VT_BOOL;
                        out.boolVal = text == u"true" ? VARIANT_TRUE : VARIANT_FALSE;
                    }
                }
                break;
            }
            case VT_BSTR:
                hr = ToText(value, flags, out);
                break;
            default:
                hr = DISP_E_TYPEMISMATCH;
                break;
        }
    }
    if (FAILED(hr)) return hr;
    // The destination may be the source itself: it is cleared only once the value is made.
    VariantClear(destination);
    *destination = out;
    return S_OK;
}
