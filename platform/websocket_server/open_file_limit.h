#pragma once
// Every connection is a file descriptor; thousands of clients need more than
// the usual soft limit of 1024.
namespace sorvane {

// Raises the soft RLIMIT_NOFILE to the hard limit; returns the soft limit now in force.
long RaiseOpenFileLimit();

}  // namespace sorvane
