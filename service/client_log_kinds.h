#pragma once
// The client channel's lines that any peer can cause, since the channel asks
// no password: a connect, and the error or failure that ends a connection.
// When the network comes back after an outage every desktop client writes
// them at once, so their budget lets a whole site through.
#include "platform/log_kind.h"

namespace sorvane {

inline const TLogKind kClientConnectLine{"Connect: ", kClientReconnectBudget};
inline const TLogKind kClientErrorLine{"Error", kClientReconnectBudget};
inline const TLogKind kClientExceptionLine{"Exception:", kClientReconnectBudget};

}  // namespace sorvane
