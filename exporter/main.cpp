// The exporter process: reads -l, registers the collectors, serves /metrics.
#include <malloc.h>

#include <string>
#include <vector>

#include "allocator.h"
#include "core/log.h"
#include "cluster_collector.h"
#include "command.h"
#include "fd_limits.h"
#include "flags.h"
#include "http_server.h"
#include "job_collector.h"
#include "logging.h"
#include "process_collector.h"
#include "process_end.h"
#include "registry.h"
#include "std_descriptors.h"

int main(int argc, char **argv)
{
    // Before anything opens a descriptor: a closed 0, 1 or 2 would go to the
    // listening socket or an event descriptor, and the log with it.
    qel::OpenClosedStandardDescriptors();
    qel::PreferHugePages(argv);
    // Only once started again: the new start is given the limit as it was.
    qel::RaiseOpenFileLimit();
    // No orderly shutdown: a signal that ends the exporter ends it at once,
    // but takes the commands it runs with it.
    qel::SetSignalState();
    // What the library would write to standard error waits in the exporter's
    // own log queue, not on a serving thread.
    vorn::stderrSink = [](std::string_view text) { qel::LogText(text); };
    // Gathers run on the server's gather thread and the registry's
    // collector threads, answers are freed on the server's threads; with
    // more than one allocator arena, memory a scrape frees in one arena is
    // no use to the next scrape's allocations in another, and the resident
    // size grows with every arena touched. One arena lets each scrape reuse
    // what the last one freed.
    mallopt(M_ARENA_MAX, 1);

    qel::FlagSet flags(argc > 0 ? argv[0] : "qel-exporter");
    std::string listen = ":16010";
    flags.String("l", &listen, ":16010", "The address and port to listen: [address]:port");
    flags.ParseOrExit(argc, argv);

    qel::Registry &registry = qel::DefaultRegistry();
    try {
        registry.Register(std::make_shared<qel::ProcessCollector>());
        registry.Register(qel::NewClusterCollector());
        registry.Register(qel::NewJobCollector());
    } catch (const qel::RegistrationError &e) {
        qel::LogFatal(e.what());
    }

    qel::LogInfo("Starting Server: " + listen);
    const std::vector<std::string> cmdline(argv, argv + argc);
    qel::LogFatal(qel::ListenAndServe(listen, registry, cmdline));
}
