#include "logging/class_TLoggingThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "logging/log_line.h"
#include "platform/ascii_text.h"
#include "platform/folders.h"

namespace sorvane {
namespace {

constexpr std::size_t kQueueCapacity = 10;

namespace fs = std::filesystem;

// By the name's last four characters, so a file named ".log" counts too.
bool has_log_extension(std::string_view name) {
    return name.size() >= 4 && EqualsIgnoringCase(name.substr(name.size() - 4), ".log");
}

TDateTime local_time_of(fs::file_time_type written) {
    using namespace std::chrono;
    const auto since_epoch = fs::file_time_type::clock::to_sys(written).time_since_epoch();
    const auto whole = floor<seconds>(since_epoch);
    return LocalFromUnix(whole.count(), static_cast<long>(duration_cast<nanoseconds>(since_epoch - whole).count()));
}

[[noreturn]] void attributes_unreadable(const fs::path& path) {
    throw std::runtime_error("cannot read the attributes of " + path.filename().string());
}

// A non-empty regular file last written hold_days ago or longer; a link
// counts by the file it names. Folders and empty files stay, however old.
bool expired(const fs::path& path, TDateTime now, int hold_days) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) attributes_unreadable(path);
    if (!fs::is_regular_file(status)) return false;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) attributes_unreadable(path);
    if (size == 0) return false;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error) attributes_unreadable(path);
    return now - local_time_of(written) >= hold_days;
}

// Appends lines to one file for the length of one flush, and remembers the
// first thing that went wrong with it (buffered writes to a full disk fail
// only when they are flushed, so the close counts too).
class LogFile {
public:
    explicit LogFile(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {
        if (!file_) error_ = errno;
    }
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    bool out_of_descriptors() const { return !file_ && (error_ == EMFILE || error_ == ENFILE); }
    void write_line(const TLoggingQueueObject& item) {
        if (!file_) return;
        const std::string line = FormatLogTime(item.Fdate) + " " + OneLogLine(item.Ftext) + "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) keep_error();
    }
    // Closes the file; 0 when every line reached it, else the errno value.
    int close() {
        if (file_) {
            if (std::fflush(file_) != 0) keep_error();
            if (std::fclose(file_) != 0) keep_error();
            file_ = nullptr;
        }
        return error_;
    }

private:
    void keep_error() {
        if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    }

    std::FILE* file_;
    int error_ = 0;
};

}  // namespace

TLoggingThread::TLoggingThread(bool CreateSuspended)
    : spare_descriptor_(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
      FMessageQueue(std::make_shared<Queue>(kQueueCapacity)) {
    if (!CreateSuspended) Start();
}

void TLoggingThread::Destroy() {
    if (spare_descriptor_ >= 0) ::close(spare_descriptor_);
}

std::shared_ptr<TLoggingThread::Queue> TLoggingThread::queue() const {
    std::lock_guard lock(queue_mutex_);
    return FMessageQueue;
}

void TLoggingThread::insert(const std::string& text) {
    try {
        if (auto q = queue()) q->Put(std::make_unique<TLoggingQueueObject>(text));
    } catch (...) {
        // A log line is never worth failing the caller.
    }
}

void TLoggingThread::insert_limited(const TLogKind& kind, const std::string& text) {
    bool admitted = false;
    try {
        admitted = limiter_.Admit(kind, LogLineBytes(text), TLogRateLimiter::Clock::now());
    } catch (...) {
        return;
    }
    if (admitted) insert(text);
}

// The writer never waits on its own queue, so its lines may pass the limit.
void TLoggingThread::insert_own(const std::string& text) {
    try {
        if (auto q = queue()) q->PutUnbounded(std::make_unique<TLoggingQueueObject>(text));
    } catch (...) {
    }
}

std::string TLoggingThread::log_file_name(TDateTime now) const {
    const std::string date = FormatFileDate(now);
    const std::string name = Floggingfile.empty() ? date + ".log" : Floggingfile + "-" + date + ".log";
    return Floggingdir + name;
}

bool TLoggingThread::retention_due(TDateTime last_check, TDateTime now, int check_minutes) {
    const double ms = std::fabs(now - last_check) * 86'400'000.0;
    const long long whole_minutes = static_cast<long long>(std::llround(ms)) / 60000;
    return whole_minutes > check_minutes;
}

void TLoggingThread::Start() {
    if (!started_line_queued_) {
        started_line_queued_ = true;
        insert_own("Logger started");
    }
    FThread.Start();
}

void TLoggingThread::Execute() {
    Fsleeptime = 120;
    Fhold_days = 30;
    Flast_hold_day_check = Now();
    Fhold_check_minutes = 60;
    while (!FThread.Terminated()) {
        tell_left_out(false);
        if (auto q = queue(); q && q->Count() > 0) flush_queue();
        const TDateTime now = Now();
        if (retention_due(Flast_hold_day_check, now, Fhold_check_minutes)) {
            Flast_hold_day_check = now;
            delete_old_files();
        }
        pause();
    }
}

// The loop pauses Fsleeptime between passes, but a full queue means producers
// are waiting on us: then the next pass starts at once, so that a burst of
// lines (thousands of clients connecting) is written at the disk's pace
// instead of ten lines per pause.
void TLoggingThread::pause() {
    if (auto q = queue())
        q->WaitUntilFull(std::chrono::milliseconds(Fsleeptime));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(Fsleeptime));
}

void TLoggingThread::flush_queue() {
    auto q = queue();
    if (!q) return;
    int folder_error = 0;
    if (!Floggingdir.empty() && !DirectoryExists(Floggingdir) && !CreateDir(Floggingdir)) folder_error = errno;
    write_lines(*q, folder_error);
}

// Lines that cannot be written are dropped, but not in silence.
void TLoggingThread::write_lines(Queue& q, int folder_error) {
    assert(FThread.OnOwnThread());  // the only user of spare_descriptor_ and storage_notice_
    const std::string path = log_file_name(Now());
    std::optional<LogFile> file(std::in_place, path);
    if (file->out_of_descriptors() && spare_descriptor_ >= 0) {
        ::close(spare_descriptor_);
        spare_descriptor_ = -1;
        file.emplace(path);
    }
    while (auto item = q.TryTake()) file->write_line(**item);
    const int file_error = file->close();
    if (spare_descriptor_ < 0) spare_descriptor_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (folder_error != 0)
        storage_notice_.Failed("Sorvane Server: cannot create the log folder " + Floggingdir + ": " +
                               SystemErrorText(folder_error) + "; log lines are lost until it can be created");
    else if (file_error != 0)
        storage_notice_.Failed("Sorvane Server: cannot write the log file " + path + ": " +
                               SystemErrorText(file_error) + "; log lines are lost until it can be written");
    else
        storage_notice_.Cleared("Sorvane Server: the log file " + path + " is written again");
}

// The files are written as Floggingdir followed by their name, and that is what
// the pass looks at and deletes: the folder part of the text is searched for
// names that begin with the rest. A folder text without its trailing delimiter
// thus names files beside the folder, never the files inside it.
void TLoggingThread::delete_old_files() {
    insert_own("Delete_Old_Logfiles");
    const std::size_t slash = Floggingdir.rfind(kPathDelim);
    const std::string folder = slash == std::string::npos ? "." : Floggingdir.substr(0, slash + 1);
    const std::string_view prefix = std::string_view(Floggingdir).substr(slash == std::string::npos ? 0 : slash + 1);
    int count = 0;
    const TDateTime now = Now();
    std::error_code error;  // a folder that cannot be read ends the pass without a line
    for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        try {
            const std::string name = entry->path().filename().native();
            if (!name.starts_with(prefix)) continue;
            const std::string rest = name.substr(prefix.size());
            const std::string path = Floggingdir + rest;
            if (!has_log_extension(rest) || !expired(path, now, Fhold_days)) continue;
            std::error_code ignored;
            fs::remove(path, ignored);  // counted even when it fails
            ++count;
        } catch (const std::exception& e) {
            insert_own(std::string("!!! Error delete_old_files:[") + e.what() + "]");
        }
    }
    if (count > 0) insert_own("delete_old_files:[" + std::to_string(count) + "]");
}

// How many lines of each limited kind were left out, among the other lines:
// at most once a second per kind, and at the end whatever is still counted.
void TLoggingThread::tell_left_out(bool all) {
    try {
        for (const std::string& line :
             all ? limiter_.TakeAllSummaries() : limiter_.TakeSummaries(TLogRateLimiter::Clock::now()))
            insert_own(line);
    } catch (...) {
    }
}

void TLoggingThread::DoTerminate() {
    tell_left_out(true);
    insert_own("Logger DoTerminate");
    flush_queue();
    std::shared_ptr<Queue> released;
    {
        std::lock_guard lock(queue_mutex_);
        released.swap(FMessageQueue);
    }
    if (!released) return;
    released->Release();
    // A producer that got hold of the queue just before it was taken away may
    // still have put a line in; write it rather than leave it behind.
    if (released->Count() == 0) return;
    write_lines(*released, 0);
}

}  // namespace sorvane
