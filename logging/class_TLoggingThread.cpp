#include "logging/class_TLoggingThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <strings.h>
#include <thread>

#include "logging/log_line.h"
#include "platform/folders.h"

namespace sorvane {
namespace {

constexpr std::size_t kQueueCapacity = 10;

bool has_log_extension(const std::string& name) {
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".log") == 0;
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
    : TThread(CreateSuspended),
      spare_descriptor_(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
      FMessageQueue(std::make_shared<Queue>(kQueueCapacity)) {}

TLoggingThread::~TLoggingThread() {
    Terminate();
    WaitFor();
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
    TThread::Start();
}

void TLoggingThread::Execute() {
    Fsleeptime = 120;
    Fhold_days = 30;
    Flast_hold_day_check = Now();
    Fhold_check_minutes = 60;
    while (!Terminated()) {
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

// Lines that cannot be written are dropped as before, but not in silence.
void TLoggingThread::write_lines(Queue& q, int folder_error) {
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

void TLoggingThread::delete_old_files() {
    insert_own("Delete_Old_Logfiles");
    const std::string folder = Floggingdir.empty() ? "." : Floggingdir;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    int count = 0;
    const TDateTime now = Now();
    while (const dirent* entry = readdir(dir)) {
        try {
            const std::string name = entry->d_name;
            if (!has_log_extension(name)) continue;
            const std::string path = Floggingdir + name;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0)
                throw std::runtime_error("cannot read the attributes of " + name);
            if (S_ISDIR(st.st_mode) || st.st_size == 0) continue;
            const double age = now - LocalFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
            if (age >= Fhold_days) {
                ::unlink(path.c_str());  // counted even when it fails, as before
                ++count;
            }
        } catch (const std::exception& e) {
            insert_own(std::string("!!! Error delete_old_files:[") + e.what() + "]");
        }
    }
    closedir(dir);
    if (count > 0) insert_own("delete_old_files:[" + std::to_string(count) + "]");
}

void TLoggingThread::DoTerminate() {
    TThread::DoTerminate();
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
