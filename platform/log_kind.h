#pragma once
// A log line that a peer without a password can make us write (a failed login,
// a refused request, a connect) costs that peer nothing and us disk space, so
// such lines carry their kind: the log writer writes every one at an ordinary
// rate and only counts them beyond a budget per kind, in lines and in bytes,
// telling the count once a second. Operators' lines and the service's own
// lines carry no kind and are never held back.
#include <string>
#include <utility>

namespace sorvane {

// A line is written only when both budgets hold it. Bytes are counted as the
// line takes them in the file, time stamp and line end included.
struct TLogBudget {
    // Lines a second that are written however long a flood goes on.
    double per_second;
    // Lines written at once after a quiet time; the rate refills it.
    double burst;
    // The same in bytes: lines of up to a few KB (a stranger's texts are cut
    // at 1,000 bytes each) would otherwise let a flood fill the disk.
    double bytes_per_second;
    double burst_bytes;
};

// A stranger's lines: a handful a minute is ordinary use; a flood keeps 20 a
// second, and no more than 512 bytes. The burst in bytes holds 100 of the
// longest lines (two texts of 1,000 bytes).
inline constexpr TLogBudget kPeerLineBudget{20, 100, 512, 256 * 1024};
// What every desktop client writes at the same moment when the network comes
// back after an outage (its connect, the error that ended its old
// connection): a whole site's clients reconnecting at once are all written.
inline constexpr TLogBudget kClientReconnectBudget{20, 2000, 1024, 512 * 1024};
// The 13 kinds there are (9 of the console, 4 of the client channel) write at
// most 9 x 512 + 4 x 1,024 bytes a second however long a flood goes on, and
// their lines that tell what was left out about 1 KB more: under 10 KB a
// second, 0.85 GB a day, which the log keeps for 30 days. A new kind adds its
// rate to that sum.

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
