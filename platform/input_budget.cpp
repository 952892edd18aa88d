#include "platform/input_budget.h"

namespace sorvane {

TInputBudget& TInputBudget::Process() {
    static TInputBudget budget(kProcessLimit);
    return budget;
}

}  // namespace sorvane
