#pragma once
// A log line that a peer without a password can make us write (a failed login,
// a refused request, a connect) costs that peer nothing and us disk space, so
// such lines carry their kind: the log writer writes every one at an ordinary
// rate and only counts them beyond a budget per kind, telling the count once a
// second. Operators' lines and the service's own lines carry no kind and are
// never held back.
#include <string>
#include <utility>

namespace sorvane {

struct TLogBudget {
    // Lines a second that are written however long a flood goes on.
    double per_second;
    // Lines written at once after a quiet time; the rate refills it.
    double burst;
};

// A stranger's lines: a handful a minute is ordinary use; a flood keeps 20 a
// second.
inline constexpr TLogBudget kPeerLineBudget{20, 100};
// What every desktop client writes at the same moment when the network comes
// back after an outage (its connect, the error that ended its old
// connection): a whole site's clients reconnecting at once are all written.
inline constexpr TLogBudget kClientReconnectBudget{20, 2000};

// One kind of such lines, named at its call site. The start names the kind in
// the line that tells what was left out, so it is how the lines begin as the
// log shows them ("..." where they differ). A kind is never made from what a
// peer sent: the writer keeps a budget for each kind it has seen.
struct TLogKind {
    std::string start;
    TLogBudget budget = kPeerLineBudget;
};

// The kind as an adapter that puts `prefix` before every line hands it on.
inline TLogKind PrefixedLogKind(const std::string& prefix, TLogKind kind) {
    kind.start.insert(0, prefix);
    return kind;
}

}  // namespace sorvane
