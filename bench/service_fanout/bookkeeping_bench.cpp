// The delivery bookkeeping on its own: recording 10,000 clients as sent for
// a list of ten messages, in one step and one client at a time (as a send to
// all clients does as each write begins), as received and confirmed for one
// message, and clients leaving at once from many messages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "service/Unit1.h"
#include "service/service_test_access.h"

using sorvane::TServiceTestAccess;

namespace {

class QuietModule {
public:
    QuietModule() {
        char folder_template[] = "/tmp/sorvane_bench_XXXXXX";
        root_ = mkdtemp(folder_template);
        std::system(("mkdir -p '" + root_ + "/program' '" + root_ + "/data'").c_str());
        setenv("PROGRAMDATA", (root_ + "/data").c_str(), 1);
        service_ = std::make_unique<sorvane::TSorvaneServerService>(root_ + "/program/SorvaneServer", main_queue_);
    }
    ~QuietModule() {
        service_.reset();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    sorvane::TSorvaneServerService& service() { return *service_; }

private:
    // No console starts here, so nothing is ever posted to it.
    sorvane::TMainThreadQueue main_queue_;
    std::string root_;
    std::unique_ptr<sorvane::TSorvaneServerService> service_;
};

std::vector<std::string> ClientIds(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back(sorvane::NewGuidCompact());
    return ids;
}

void FillMessages(sorvane::TSorvaneServerService& s, int count) {
    TServiceTestAccess::clear_current_alarms(s);
    for (int i = 0; i < count; ++i) {
        auto m = std::make_unique<sorvane::TServerMessageClass>();
        m->ID = sorvane::NewGuidHyphenated();
        TServiceTestAccess::current_alarms(s)->Add(std::move(m));
    }
}

// range(1): the clients recorded per locked step; 0 for all in one step. The
// send to all clients records those of each connection thread whose writes
// have completed in one step: with 32 threads about 300 each.
void BM_RecordSentForTenMessages(benchmark::State& state) {
    QuietModule module;
    const auto clients = ClientIds(static_cast<int>(state.range(0)));
    const auto per_step = static_cast<std::size_t>(state.range(1) == 0 ? state.range(0) : state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        FillMessages(module.service(), 10);
        const auto list = TServiceTestAccess::current_client_list(module.service());
        state.ResumeTiming();
        for (std::size_t first = 0; first < clients.size(); first += per_step) {
            const auto end = clients.begin() + static_cast<std::ptrdiff_t>(std::min(clients.size(), first + per_step));
            TServiceTestAccess::set_list_sent(module.service(), *list,
                                              std::vector<std::string>(clients.begin() + first, end));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordSentForTenMessages)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({10000, 300})
    ->Unit(benchmark::kMillisecond);

// Every client leaving at once (range(0) clients) from range(1) messages that
// each of them was sent (and ten of them received and confirmed): the cost of
// the closes, which look at every list of every message.
void BM_ClientsLeaveAtOnce(benchmark::State& state) {
    QuietModule module;
    const auto clients = ClientIds(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        FillMessages(module.service(), static_cast<int>(state.range(1)));
        TServiceTestAccess::set_list_sent(module.service(), *TServiceTestAccess::current_client_list(module.service()),
                                          clients);
        std::vector<std::string> ids;
        {
            auto locked = TServiceTestAccess::current_alarms(module.service())->LockList();
            for (const auto& m : locked.items())
                if (ids.size() < 10) ids.push_back(m->ID);
        }
        for (const auto& id : ids)
            for (const auto& client : clients) {
                TServiceTestAccess::set_message_received(module.service(), id, client);
                TServiceTestAccess::set_message_confirmed(module.service(), id, client);
            }
        state.ResumeTiming();
        for (const auto& client : clients) TServiceTestAccess::release_client(module.service(), client);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClientsLeaveAtOnce)->Args({10000, 200})->Args({1000, 8000})->Unit(benchmark::kMillisecond);

void BM_RecordReceivedAndConfirmed(benchmark::State& state) {
    QuietModule module;
    const auto clients = ClientIds(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        FillMessages(module.service(), 10);
        std::string id;
        {
            auto locked = TServiceTestAccess::current_alarms(module.service())->LockList();
            id = locked->back()->ID;
        }
        state.ResumeTiming();
        for (const auto& client : clients) {
            TServiceTestAccess::set_message_received(module.service(), id, client);
            TServiceTestAccess::set_message_confirmed(module.service(), id, client);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordReceivedAndConfirmed)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
