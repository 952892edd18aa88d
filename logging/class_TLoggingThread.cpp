#include "logging/class_TLoggingThread.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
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

// Appends lines to one file for the length of one flush.
class LogFile {
public:
    explicit LogFile(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {}
    ~LogFile() {
        if (file_) std::fclose(file_);
    }
    void write_line(const TLoggingQueueObject& item) {
        if (!file_) return;
        const std::string line = FormatLogTime(item.Fdate) + " " + OneLogLine(item.Ftext) + "\r\n";
        std::fwrite(line.data(), 1, line.size(), file_);
    }

private:
    std::FILE* file_;
};

}  // namespace

TLoggingThread::TLoggingThread(bool CreateSuspended)
    : TThread(CreateSuspended), FMessageQueue(std::make_shared<Queue>(kQueueCapacity)) {}

TLoggingThread::~TLoggingThread() {
    Terminate();
    WaitFor();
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
    const TDateTime now = Now();
    if (!Floggingdir.empty() && !DirectoryExists(Floggingdir)) CreateDir(Floggingdir);
    LogFile file(log_file_name(now));
    while (auto item = q->TryTake()) file.write_line(**item);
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
    LogFile file(log_file_name(Now()));
    while (auto item = released->TryTake()) file.write_line(**item);
}

}  // namespace sorvane
