#pragma once
// The log writer: lines from every thread go through a small bounded queue to
// a background thread that appends them to the day's file, and about once an
// hour deletes old log files.
#include <memory>
#include <mutex>
#include <string>

#include "logging/log_rate_limiter.h"
#include "platform/bounded_queue.h"
#include "platform/date_time.h"
#include "platform/fault_notice.h"
#include "platform/thread.h"

namespace sorvane {

struct TLoggingQueueObject {
    explicit TLoggingQueueObject(std::string Atext) : Ftext(std::move(Atext)), Fdate(Now()) {}
    std::string Ftext;
    TDateTime Fdate;
};

class TLoggingThread {
public:
    using Queue = TBoundedQueue<std::unique_ptr<TLoggingQueueObject>>;

    explicit TLoggingThread(bool CreateSuspended);

    // Queues "Logger started" before the body runs, so that it is the first
    // line whatever other threads log right after the start.
    void Start();
    void Terminate() { FThread.Terminate(); }
    void WaitFor() { FThread.WaitFor(); }

    void set_filedir(const std::string& text) { Floggingdir = text; }
    void set_filename(const std::string& text) { Floggingfile = text; }

    // Queues one line stamped with the current time; waits while the queue is
    // full. Never throws; after the writer has ended the line is dropped.
    void insert(const std::string& text);
    // As insert, for a line of a kind that is limited in rate: beyond the
    // kind's budget the line is only counted, and the writer tells the count
    // in a line of its own once a second.
    void insert_limited(const TLogKind& kind, const std::string& text);

    // The file a flush at that moment writes to.
    std::string log_file_name(TDateTime now) const;
    // Whether a retention pass is due: more than check_minutes whole minutes
    // between the last pass and now.
    static bool retention_due(TDateTime last_check, TDateTime now, int check_minutes);
    // The retention pass; runs on the writer thread, exposed for tests.
    void delete_old_files();

private:
    void Execute();
    void DoTerminate();
    void Destroy();
    std::shared_ptr<Queue> queue() const;
    void insert_own(const std::string& text);
    void tell_left_out(bool all);
    void flush_queue();
    void write_lines(Queue& q, int folder_error);
    void pause();

    int Fsleeptime = 120;
    std::string Floggingdir;
    std::string Floggingfile;
    int Fhold_days = 30;
    TDateTime Flast_hold_day_check = 0;
    int Fhold_check_minutes = 60;

    bool started_line_queued_ = false;
    // Producers ask it whether a limited line is written; the writer takes
    // its counts. Its own lock; see log_rate_limiter.h.
    TLogRateLimiter limiter_;
    // A log folder or log file that cannot be written, told on stderr; used
    // on the writer thread only.
    TFaultNotice storage_notice_;
    // A descriptor held in reserve (on /dev/null) for the moment the process
    // has run out of them, a flood of connections say: the flush then gives
    // it back to open the log file, so that the lines telling of the flood
    // are not lost with the rest. Writer thread only, after construction.
    int spare_descriptor_ = -1;
    // Guards FMessageQueue itself (not its content): the writer takes it away
    // at its end while other threads fetch it to put a line in.
    mutable std::mutex queue_mutex_;
    std::shared_ptr<Queue> FMessageQueue;
    // Last, so that it goes first: it joins the body while the members above
    // are still whole.
    TThread FThread{[this] { Execute(); }, [this] { DoTerminate(); }, [this] { Destroy(); }};
};

}  // namespace sorvane
