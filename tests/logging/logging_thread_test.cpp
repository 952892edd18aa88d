/*
 * Drives TLoggingThread in a fresh folder per test and reads back the day's log file, in which
 * each line must end in CR LF and start with an HH:MM:SS:mmm stamp and a space. Folder and base
 * name are set before Start(), and a writer is ended with Terminate() and then WaitFor(). A
 * started writer writes "Logger started" before the inserted lines and "Logger DoTerminate" at the
 * end. The tests cover ordering, naming, many producing threads, rate-limited kinds whose left-out
 * lines come back as summary counts, producers blocked before the writer starts, storage faults
 * told on stderr, and the retention pass that deletes old log files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "logging/class_TLoggingThread.h"
#include "platform/folders.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
    // Binary mode keeps the CR LF pairs that split_crlf looks for.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> split_crlf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // start ends one past the last CR LF. For "a\r\nb\r\n" it moves to 3 and then 6, which is the
    // size, so the check below passes only when the text ends with CR LF. An empty text passes
    // with no lines.
    for (std::size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(text.substr(start, pos - start));
    EXPECT_EQ(start, text.size()) << "the last line must end with CR LF";
    return lines;
}

// The text after the time stamp of every line.
std::vector<std::string> texts_of(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    const std::regex stamped(R"(^\d\d:\d\d:\d\d:\d\d\d (.*)$)");
    for (const auto& line : lines) {
        std::smatch m;
        // On a mismatch the test fails and m[1] gives an empty text, so the result still has one
        // entry per line.
        EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
        texts.push_back(m[1]);
    }
    return texts;
}

// Takes over the process's stderr (fd 2) while it lives, into a file that can
// be read at any moment, so that a test can wait for what another thread
// writes there.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : path_(path) {
        // Flushing first sends anything already buffered to the real stderr rather than into the
        // file. The dup keeps the original descriptor for the destructor.
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() {
        // Flushes what is buffered into the file before fd 2 goes back to the original.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(read_file(path_));
        // Rereads the whole file on every call, so lines written by another thread since the last
        // call are seen.
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Waits until the captured text holds that many lines; false after 60 s.
    bool wait_lines(std::size_t count) const {
        // 6000 polls of 10 ms each make up the 60 s limit.
        for (int i = 0; i < 6000 && lines().size() < count; ++i) std::this_thread::sleep_for(10ms);
        return lines().size() >= count;
    }

private:
    std::string path_;
    int saved_ = -1;
};

class LoggingThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep each test's folder apart. The trailing "/" matters
        // because the writer joins the folder text and file name as written.
        dir_ = ::testing::TempDir() + "logtest_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::system(("rm -rf '" + dir_ + "'").c_str());
        CreateDir(dir_);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::unique_ptr<TLoggingThread> start(const std::string& base = "SorvaneServer") {
        auto writer = std::make_unique<TLoggingThread>(true);
        writer->set_filedir(dir_);
        writer->set_filename(base);
        writer->Start();
        return writer;
    }
    // WaitFor follows Terminate so that the file is complete when it is read.
    static void stop(TLoggingThread& writer) {
        writer.Terminate();
        writer.WaitFor();
    }
    std::vector<std::string> logged(const std::string& base = "SorvaneServer") {
        // The file is "<base>-<date>.log", or "<date>.log" when the base is empty, named by the
        // date at the moment of reading.
        const std::string name = base.empty() ? FormatFileDate(Now()) + ".log"
                                              : base + "-" + FormatFileDate(Now()) + ".log";
        return texts_of(split_crlf(read_file(dir_ + name)));
    }
    void touch(const std::string& name, const std::string& content, double days_old) {
        std::ofstream(dir_ + name, std::ios::binary) << content;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // Days are taken as 86400 s. Both access and modification times are set to whole seconds
        // that many days back.
        const double seconds = std::chrono::duration<double>(now).count() - days_old * 86400.0;
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + name).c_str(), times, 0), 0);
    }
    // One retention pass, run here on the test's thread before the writer
    // starts; then the lines the writer wrote.
    std::vector<std::string> retention_pass(const std::string& folder_text = {}) {
        TLoggingThread writer(true);
        writer.set_filedir(folder_text.empty() ? dir_ : folder_text);
        writer.set_filename("SorvaneServer");
        // Runs on the caller's thread before Start. Its lines are queued ahead of "Logger
        // started", as the expected order below shows.
        writer.delete_old_files();
        writer.Start();
        stop(writer);
        return texts_of(split_crlf(read_file(writer.log_file_name(Now()))));
    }
    bool exists(const std::string& name) {
        struct stat st {};
        // stat follows links, so a broken link counts as missing here. That is why the broken-link
        // check uses lstat.
        return ::stat((dir_ + name).c_str(), &st) == 0;
    }

    std::string dir_;
};

// Also when the owner frees the writer without ending it first: the end step
// still runs, on the writer's thread, before anything of the writer goes.
TEST_F(LoggingThreadTest, WritesStampedLinesInOrderFromStartToEnd) {
    for (const bool freed_at_once : {false, true}) {
        SCOPED_TRACE(freed_at_once ? "freed at once" : "ended, then freed");
        // Removing the day's file lets the second round read only its own four lines.
        std::remove((dir_ + "SorvaneServer-" + FormatFileDate(Now()) + ".log").c_str());
        auto writer = start();
        writer->insert("first");
        writer->insert("Grüße ä ö ü");
        if (!freed_at_once) stop(*writer);
        writer.reset();
        EXPECT_EQ(logged(), (std::vector<std::string>{"Logger started", "first", "Grüße ä ö ü", "Logger DoTerminate"}));
    }
}

TEST_F(LoggingThreadTest, EveryCallIsExactlyOneLine) {
    auto writer = start();
    // The CR and LF inside the text become escapes, so the file holds three lines: the start line,
    // this one and the end line.
    writer->insert("title\r\nINFO forged line\nx\ry");
    stop(*writer);
    const auto texts = logged();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "title\\r\\nINFO forged line\\nx\\ry");
}

TEST_F(LoggingThreadTest, EmptyBaseNameNamesTheFileByDateAlone) {
    auto writer = start("");
    writer->insert("x");
    stop(*writer);
    EXPECT_EQ(logged("").size(), 3u);
    // The date alone gives "2023-10-11.log" in the writer's folder.
    EXPECT_EQ(writer->log_file_name(EncodeDateTime({2023, 10, 11, 0, 0, 0, 0})), dir_ + "2023-10-11.log");
}

TEST_F(LoggingThreadTest, FileNameCarriesBaseAndDate) {
    TLoggingThread writer(true);
    writer.set_filedir("/logs/");
    writer.set_filename("SorvaneServer");
    // 23:59 still falls on 11 October; only the date part enters the name.
    EXPECT_EQ(writer.log_file_name(EncodeDateTime({2023, 10, 11, 23, 59, 0, 0})), "/logs/SorvaneServer-2023-10-11.log");
}

TEST_F(LoggingThreadTest, LinesFromManyThreadsAreAllWritten) {
    auto writer = start();
    std::vector<std::thread> producers;
    for (int t = 0; t < 8; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) writer->insert(std::to_string(t) + " " + std::to_string(i));
        });
    for (auto& p : producers) p.join();
    stop(*writer);
    // Eight threads of 50 lines each, plus the two framing lines.
    EXPECT_EQ(logged().size(), 8u * 50u + 2u);
}

// Limited and unlimited lines from many threads at once: every unlimited line
// is written, and of each limited kind its budget (no rate here, so exactly
// the burst) is written and every other line counted in the writer's lines.
TEST_F(LoggingThreadTest, LimitedKindsFromManyThreadsAreWrittenOrCountedEachOnce) {
    constexpr double kBytesNeverLimit = 1e12;
    // Both kinds have a rate of zero, so exactly the burst is written: 30 of "peer A:" and 5 of
    // "peer B:".
    const std::vector<TLogKind> kinds{{"peer A:", TLogBudget{0, 30, 0, kBytesNeverLimit}},
                                      {"peer B:", TLogBudget{0, 5, 0, kBytesNeverLimit}}};
    constexpr int kThreads = 8;
    constexpr int kEach = 300;
    auto writer = start();
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const TLogKind& kind = kinds[static_cast<std::size_t>(i % 2)];
                // Each thread offers 150 lines of each kind, 1200 per kind in all. The rest, 1170
                // and 1195, must appear as summary counts.
                writer->insert_limited(kind, kind.start + std::to_string(t) + " " + std::to_string(i));
                if (i % 10 == 0) writer->insert("own " + std::to_string(t) + " " + std::to_string(i));
            }
        });
    for (auto& p : producers) p.join();
    stop(*writer);
    const auto texts = logged();
    const std::regex summary(R"re(^Left out: \[(\d+)\] more lines like "(.*)\.\.\."$)re");
    std::map<std::string, long> written, counted;
    long own = 0;
    for (const auto& text : texts) {
        std::smatch m;
        if (std::regex_match(text, m, summary))
            counted[m[2]] += std::stol(m[1]);
        else if (text.starts_with("own "))
            ++own;
        else if (text.starts_with("peer "))
            ++written[text.substr(0, 7)];
    }
    EXPECT_EQ(own, kThreads * kEach / 10);
    for (const TLogKind& kind : kinds) {
        SCOPED_TRACE(kind.start);
        EXPECT_EQ(written[kind.start], static_cast<long>(kind.budget.burst));
        EXPECT_EQ(written[kind.start] + counted[kind.start], kThreads * kEach / 2);
    }
    // The summaries all come before the end line, because the end line is the file's last.
    EXPECT_EQ(texts.back(), "Logger DoTerminate");
}

TEST_F(LoggingThreadTest, EleventhProducerWaitsForTheWriter) {
    auto writer = std::make_unique<TLoggingThread>(true);
    writer->set_filedir(dir_);
    writer->set_filename("SorvaneServer");
    // These ten calls return before Start, so the queue takes ten lines without a running writer.
    for (int i = 0; i < 10; ++i) writer->insert("queued " + std::to_string(i));
    std::atomic<bool> eleventh_done{false};
    std::thread producer([&] {
        writer->insert("eleventh");
        eleventh_done = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(eleventh_done);
    writer->Start();
    producer.join();
    stop(*writer);
    // The eleven inserted lines plus the two framing lines give 13.
    EXPECT_EQ(logged().size(), 13u);
}

TEST_F(LoggingThreadTest, InsertAfterTheEndDoesNothing) {
    auto writer = start();
    stop(*writer);
    const auto before = logged();
    writer->insert("too late");
    EXPECT_EQ(logged(), before);
}

TEST_F(LoggingThreadTest, RecreatesADeletedFolder) {
    auto writer = start();
    // The pause gives the writer time to create the folder and write its start line before the
    // folder is removed.
    std::this_thread::sleep_for(300ms);
    std::system(("rm -rf '" + dir_ + "'").c_str());
    writer->insert("after the folder went away");
    stop(*writer);
    // The file can only be read if the writer recreated the folder. The lines written before the
    // removal went with it.
    EXPECT_EQ(logged().back(), "Logger DoTerminate");
}

TEST_F(LoggingThreadTest, MissingParentFolderLosesTheLinesAndCreatesNothing) {
    auto writer = std::make_unique<TLoggingThread>(true);
    // No base name is set. Only the absence of the "no" folder is checked.
    writer->set_filedir(dir_ + "no/such/");
    writer->Start();
    writer->insert("lost");
    stop(*writer);
    EXPECT_FALSE(exists("no"));
}

// A log that cannot be written says so on stderr: once when the fault begins
// however many flushes fail, and once when lines reach the file again.
TEST_F(LoggingThreadTest, StorageFaultsAreToldOnStderrOnceAndAgainWhenCleared) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& file)> break_it;
        std::function<void(const std::string& folder, const std::string& file)> mend_it;
        std::string fault;  // the told line starts so; %s stands for the log folder or file
    };
    auto remove = [](const std::string& path) { std::remove(path.c_str()); };
    const Case cases[] = {
        {"a file where the log folder should be",
         [](const std::string& folder, const std::string&) {
             // The folder path without its trailing "/" becomes a regular file, so creating the
             // folder fails with EEXIST.
             std::ofstream(folder.substr(0, folder.size() - 1)) << "in the way";
         },
         [&](const std::string& folder, const std::string&) { remove(folder.substr(0, folder.size() - 1)); },
         "Sorvane Server: cannot create the log folder %s: File exists; log lines are lost"},
        {"a full disk",
         [](const std::string& folder, const std::string& file) {
             CreateDir(folder);
             // A log file that is a link to /dev/full makes every write fail with ENOSPC.
             ASSERT_EQ(::symlink("/dev/full", file.c_str()), 0);
         },
         [&](const std::string&, const std::string& file) { remove(file); },
         "Sorvane Server: cannot write the log file %s: No space left on device; log lines are lost"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_ + "case" + std::to_string(++n) + "/";
        TLoggingThread probe(true);
        probe.set_filedir(folder);
        probe.set_filename("SorvaneServer");
        // probe is never started; it only gives the file name the writer will use.
        const std::string file = probe.log_file_name(Now());
        c.break_it(folder, file);
        // Capturing starts after the fault is made and before the writer starts, so only the
        // writer's own messages land in the file.
        StderrCapture captured(dir_ + "stderr" + std::to_string(n) + ".txt");
        auto writer = std::make_unique<TLoggingThread>(true);
        writer->set_filedir(folder);
        writer->set_filename("SorvaneServer");
        writer->Start();
        // The first line is the fault report from the failing flush of the start line.
        ASSERT_TRUE(captured.wait_lines(1));
        for (int i = 0; i < 3; ++i) {  // each one its own flush, and each one fails
            writer->insert("lost " + std::to_string(i));
            std::this_thread::sleep_for(150ms);
        }
        c.mend_it(folder, file);
        writer->insert("written");
        ASSERT_TRUE(captured.wait_lines(2));
        stop(*writer);
        const auto lines = captured.lines();
        // Exactly two lines: the three later failed flushes added no further report.
        ASSERT_EQ(lines.size(), 2u);
        std::string fault = c.fault;
        // The first case names the folder and the second the file, which ties the replacement to
        // the order of the cases.
        fault.replace(fault.find("%s"), 2, n == 1 ? folder : file);
        // rfind at position 0 checks that the line begins with the expected text; more may follow
        // it.
        EXPECT_EQ(lines[0].rfind(fault, 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], "Sorvane Server: the log file " + file + " is written again");
        const auto texts = texts_of(split_crlf(read_file(file)));
        // Only lines flushed after mending reach the file. The start line and the three lost lines
        // are gone.
        EXPECT_EQ(texts, (std::vector<std::string>{"written", "Logger DoTerminate"}));
    }
}

TEST_F(LoggingThreadTest, RetentionDeletesNonEmptyLogFilesThirtyDaysOldOrOlder) {
    // 30 days and five seconds old, just past the limit.
    touch("SorvaneServer-old.log", "x", 30.0 + 1.0 / 86400.0 * 5);
    touch("other-base.log", "x", 45);
    touch("2020-01-01.LOG", "x", 400);
    // 30 days less an hour, which keeps it. The next cases are kept for being empty, not ending in
    // ".log", or being a folder.
    touch("young.log", "x", 30.0 - 1.0 / 24.0);
    touch("empty.log", "", 90);
    touch("notes.txt", "x", 90);
    CreateDir(dir_ + "folder.log");
    const auto texts = retention_pass();
    EXPECT_FALSE(exists("SorvaneServer-old.log"));
    EXPECT_FALSE(exists("other-base.log"));
    EXPECT_FALSE(exists("2020-01-01.LOG"));
    EXPECT_TRUE(exists("young.log"));
    EXPECT_TRUE(exists("empty.log"));
    EXPECT_TRUE(exists("notes.txt"));
    EXPECT_TRUE(exists("folder.log"));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Delete_Old_Logfiles"), texts.end());
    // Deleted are the three files aged 30 days or more that end in ".log" in either case, whatever
    // their base name.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "delete_old_files:[3]"), texts.end());
}

// A link is judged by the file it names and goes itself, the file stays; a
// link to nothing is told of and kept. ".log" alone is a log file's name too.
TEST_F(LoggingThreadTest, RetentionJudgesLinksByTheirFileAndTellsOfBrokenOnes) {
    touch("old-target.txt", "x", 90);
    touch("young-target.txt", "x", 1);
    touch(".log", "x", 90);
    ASSERT_EQ(::symlink((dir_ + "old-target.txt").c_str(), (dir_ + "old-link.log").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "young-target.txt").c_str(), (dir_ + "young-link.log").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "missing.txt").c_str(), (dir_ + "broken.log").c_str()), 0);
    const auto texts = retention_pass();
    EXPECT_FALSE(exists("old-link.log"));
    EXPECT_TRUE(exists("old-target.txt"));
    EXPECT_TRUE(exists("young-link.log"));
    EXPECT_FALSE(exists(".log"));
    struct stat st {};
    EXPECT_EQ(::lstat((dir_ + "broken.log").c_str(), &st), 0);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "!!! Error delete_old_files:[cannot read the attributes of broken.log]"),
              texts.end());
    // The count of 2 is old-link.log and ".log". The link goes while its target stays, and the
    // broken link survives, as lstat shows.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "delete_old_files:[2]"), texts.end());
}

// The folder text is used as written: without its trailing delimiter the log
// files lie beside the folder, their names beginning with the folder's name,
// and only those are the pass's to delete. The files inside the folder belong
// to others (think of "/var/log") and stay, however old.
TEST_F(LoggingThreadTest, RetentionDeletesOnlyTheFilesTheFolderTextNames) {
    CreateDir(dir_ + "logs");
    touch("logs/foreign.log", "x", 90);
    touch("logs/SorvaneServer-2020-01-01.log", "x", 90);
    touch("logsSorvaneServer-2020-01-01.log", "x", 90);
    touch("logs.log", "x", 90);
    touch("logsSorvaneServer-young.log", "x", 1);
    touch("logsempty.log", "", 90);
    touch("logsnotes.txt", "x", 90);
    touch("other.log", "x", 90);
    touch("Logsupper.log", "x", 90);
    // The folder text has no trailing "/", so candidates are the files beside "logs" whose names
    // begin with "logs".
    const auto texts = retention_pass(dir_ + "logs");
    EXPECT_TRUE(exists("logs/foreign.log"));
    EXPECT_TRUE(exists("logs/SorvaneServer-2020-01-01.log"));
    EXPECT_FALSE(exists("logsSorvaneServer-2020-01-01.log"));
    // "logs.log" begins with "logs" and ends in ".log" and is 90 days old. With
    // logsSorvaneServer-2020-01-01.log, it makes up the count of 2.
    EXPECT_FALSE(exists("logs.log"));
    EXPECT_TRUE(exists("logsSorvaneServer-young.log"));
    EXPECT_TRUE(exists("logsempty.log"));
    EXPECT_TRUE(exists("logsnotes.txt"));
    EXPECT_TRUE(exists("other.log"));
    // The prefix must match in case, "Logs" is not "logs", while ".log" is matched in either case.
    EXPECT_TRUE(exists("Logsupper.log"));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "delete_old_files:[2]"), texts.end());
    EXPECT_TRUE(exists("logsSorvaneServer-" + FormatFileDate(Now()) + ".log")) << "where the writer writes";
}

TEST_F(LoggingThreadTest, RetentionWithNothingToDeleteLogsOnlyItsStart) {
    // With nothing deleted, no count line is written: just the pass's start line and the two
    // framing lines.
    EXPECT_EQ(retention_pass(),
              (std::vector<std::string>{"Delete_Old_Logfiles", "Logger started", "Logger DoTerminate"}));
}

TEST(LoggingRetentionTest, DueOnlyAfterSixtyOneWholeMinutes) {
    const TDateTime start = EncodeDateTime({2023, 10, 11, 12, 0, 0, 0});
    // TDateTime counts days, so a minute is 1/1440 and 1/86'400'000 is one millisecond.
    const double minute = 1.0 / 1440.0;
    EXPECT_FALSE(TLoggingThread::retention_due(start, start, 60));
    EXPECT_FALSE(TLoggingThread::retention_due(start, start + 60.99 * minute, 60));
    // 61 minutes less one millisecond is not yet due. Exactly 61 minutes after the last pass is.
    EXPECT_FALSE(TLoggingThread::retention_due(start, start + 61 * minute - 1.0 / 86'400'000.0, 60));
    EXPECT_TRUE(TLoggingThread::retention_due(start, start + 61 * minute, 60));
    // A now earlier than the last pass counts as due.
    EXPECT_TRUE(TLoggingThread::retention_due(start + 61 * minute, start, 60));  // a clock set back
}

}  // namespace
}  // namespace sorvane
