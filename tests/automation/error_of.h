#pragma once
// ErrorOf(f): the number of the AutomationError that f raises, 0 when it raises none.
#include "platform/automation/error.h"

namespace zz::testing {

template <class F>
int ErrorOf(F&& f) {
    try {
        f();
    } catch (const automation::AutomationError& e) {
        return e.number();
    }
    return 0;
}

} // namespace zz::testing
