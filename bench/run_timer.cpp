// Times whole runs of several commands on the same list, for compare_tools.sh.
//
// Each command is started directly with posix_spawn and timed from just
// before the spawn to just after wait4 returns: no shell, no clock read in
// another process, so a figure is the command's own start, work and exit.
// Before every run the list is put back as a new file (written under
// another name, synced, renamed over the list, folder synced), so that each
// run meets a fresh list on disk whatever the one before did to it, and
// nothing an earlier command left unsynced is written back during the next
// one's timing. The commands run in a new random order every round, so none
// always follows the same neighbour or meets the same state of the caches.
//
// Usage:
//   run_timer [--rounds N] [--warmup N] [--shuffle N] [--raw FILE] [--empty LABEL] [--no-settle]
//             [--realtime] [--ratio A/B]... --list FILE
//             -- LABEL [NAME=VALUE]... PROGRAM [ARGUMENT]... [:: LABEL ...]...
//
// Runs in the current folder, on allowedmaps.txt. Prints, per command, the
// median time, the quartiles, the median above the LABEL given by --empty
// (a program that does nothing), the median CPU time and the median count
// of minor page faults; then, for each --ratio A/B, the median of the
// per-round ratios A / B and their quartiles.
//
// --no-settle leaves out the file system sync before each restore: then a
// command's fsync may also write out what an earlier one left unsynced.
// --realtime runs this program and the commands it starts first-in
// first-out above every ordinary process (where the system allows it), so
// that others' work on a busy machine does not stand between a command
// and the processor each time it wakes from a sync.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

char const list_name[] = "allowedmaps.txt";
char const restore_name[] = ".allowedmaps.txt.restore";

// Strings joined by appending: GCC 12 warns falsely on "literal" + string.
template <typename... Parts>
std::string text(Parts const&... parts)
{
    std::string joined;
    (joined.append(parts), ...);
    return joined;
}

[[noreturn]] void fail(std::string const& what)
{
    static_cast<void>(std::fprintf(stderr, "run_timer: %s\n", what.c_str()));
    std::exit(2);
}

[[noreturn]] void fail_errno(std::string what)
{
    what.append(": ");
    what.append(std::strerror(errno));
    fail(what);
}

struct command {
    std::string label;
    std::string program;
    std::vector<std::string> arguments;   // argv[0] first
    std::vector<std::string> environment; // the whole environment it gets
};

struct sample {
    double wall_us = 0;
    double cpu_us = 0;
    double minor_faults = 0;
};

std::string read_whole(char const* path)
{
    int const file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        fail_errno(text("cannot open ", path));
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        ssize_t const got = ::read(file, buffer, sizeof buffer);
        if (got < 0)
            fail_errno(text("cannot read ", path));
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(file);
    return bytes;
}

// A program named without a slash is looked up in PATH once, here, so that
// no run's time includes the search.
std::string resolve(std::string const& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    char const* path = std::getenv("PATH");
    std::string_view const folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string_view::npos)
            end = folders.size();
        std::string_view const folder = folders.substr(start, end - start);
        std::string candidate = text(folder.empty() ? std::string_view(".") : folder, "/", program);
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    fail(text("no program ", program, " in PATH"));
}

// The list as a new file: another name, synced, renamed over, folder synced.
// Whatever earlier commands left unsynced (sort -o and cp sync nothing) is
// flushed first, outside every timing.
void restore_list(int folder, std::string const& bytes, bool settle)
{
    if (settle && ::syncfs(folder) != 0)
        fail_errno("cannot sync the file system");
    int const file = ::openat(folder, restore_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        fail_errno("cannot create the list's copy");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const put = ::write(file, bytes.data() + done, bytes.size() - done);
        if (put < 0)
            fail_errno("cannot write the list's copy");
        done += static_cast<std::size_t>(put);
    }
    if (::fsync(file) != 0 || ::close(file) != 0)
        fail_errno("cannot sync the list's copy");
    if (::renameat(folder, restore_name, folder, list_name) != 0)
        fail_errno("cannot rename the list's copy over the list");
    if (::fsync(folder) != 0)
        fail_errno("cannot sync the folder");
}

double microseconds(timespec const& from, timespec const& to)
{
    return static_cast<double>(to.tv_sec - from.tv_sec) * 1e6 + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e3;
}

double microseconds(timeval const& time)
{
    return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
}

sample run_once(command const& what, posix_spawn_file_actions_t const& actions)
{
    std::vector<std::string> arguments = what.arguments;
    std::vector<std::string> environment = what.environment;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    timespec start{};
    timespec end{};
    pid_t child = 0;
    int status = 0;
    rusage usage{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    int const spawned = ::posix_spawn(&child, what.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    if (spawned == 0) {
        while (::wait4(child, &status, 0, &usage) < 0)
            if (errno != EINTR)
                fail_errno(text("cannot wait for ", what.label));
    }
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    if (spawned != 0) {
        errno = spawned;
        fail_errno(text("cannot start ", what.program));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(text(what.label, " failed (wait status ", std::to_string(status), ")"));
    return {microseconds(start, end), microseconds(usage.ru_utime) + microseconds(usage.ru_stime),
            static_cast<double>(usage.ru_minflt)};
}

// Nearest-rank quantile of an unsorted copy.
double quantile(std::vector<double> values, double where)
{
    std::sort(values.begin(), values.end());
    auto const rank = static_cast<std::size_t>(std::lround(where * static_cast<double>(values.size() - 1)));
    return values[rank];
}

double median(std::vector<double> const& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::size_t const middle = sorted.size() / 2;
    return sorted.size() % 2 != 0 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

std::size_t index_of(std::vector<command> const& commands, std::string const& label)
{
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (commands[i].label == label)
            return i;
    fail(text("no command labelled ", label));
}

unsigned long number(char const* digits, char const* option)
{
    char* end = nullptr;
    errno = 0;
    unsigned long const value = std::strtoul(digits, &end, 10);
    if (errno != 0 || end == digits || *end != '\0')
        fail(text("not a number for ", option, ": ", digits));
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long rounds = 41;
    unsigned long warmup = 1;
    unsigned long shuffle = 1;
    bool settle = true;
    bool realtime = false;
    char const* list_path = nullptr;
    char const* raw_path = nullptr;
    std::string empty_label;
    std::vector<std::pair<std::string, std::string>> ratio_labels;
    std::vector<command> commands;

    int at = 1;
    for (; at < argc; ++at) {
        std::string const option = argv[at];
        if (option == "--")
            break;
        if (option == "--no-settle") {
            settle = false;
            continue;
        }
        if (option == "--realtime") {
            realtime = true;
            continue;
        }
        if (at + 1 >= argc)
            fail(text("no value for ", option));
        char const* value = argv[++at];
        if (option == "--rounds")
            rounds = number(value, "--rounds");
        else if (option == "--warmup")
            warmup = number(value, "--warmup");
        else if (option == "--shuffle")
            shuffle = number(value, "--shuffle");
        else if (option == "--list")
            list_path = value;
        else if (option == "--raw")
            raw_path = value;
        else if (option == "--empty")
            empty_label = value;
        else if (option == "--ratio") {
            std::string const pair = value;
            std::size_t const slash = pair.find('/');
            if (slash == std::string::npos)
                fail("--ratio takes A/B");
            ratio_labels.emplace_back(pair.substr(0, slash), pair.substr(slash + 1));
        } else
            fail(text("unknown option ", option));
    }
    std::vector<std::string> environment_now;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment_now.emplace_back(*variable);
    // Each command: LABEL [NAME=VALUE]... PROGRAM [ARGUMENT]..., then "::".
    for (++at; at < argc;) {
        command next;
        next.label = argv[at++];
        next.environment = environment_now;
        for (; at < argc && std::strchr(argv[at], '=') != nullptr && argv[at][0] != '/'; ++at) {
            std::string const assignment = argv[at];
            std::string const name = assignment.substr(0, assignment.find('=') + 1);
            std::erase_if(next.environment,
                          [&](std::string const& variable) { return variable.compare(0, name.size(), name) == 0; });
            next.environment.push_back(assignment);
        }
        for (; at < argc && std::strcmp(argv[at], "::") != 0; ++at)
            next.arguments.emplace_back(argv[at]);
        if (at < argc)
            ++at;
        if (next.arguments.empty())
            fail(text("no program for ", next.label));
        next.program = resolve(next.arguments.front());
        commands.push_back(next);
    }
    if (list_path == nullptr || commands.empty() || rounds == 0)
        fail("usage: run_timer [--rounds N] [--warmup N] [--shuffle N] [--raw FILE] [--empty LABEL] [--no-settle] "
             "[--realtime] [--ratio A/B]... --list FILE -- LABEL [NAME=VALUE]... PROGRAM [ARGUMENT]... [:: LABEL "
             "...]...");
    for (auto const& [numerator, denominator] : ratio_labels) {
        index_of(commands, numerator);
        index_of(commands, denominator);
    }
    if (!empty_label.empty())
        index_of(commands, empty_label);

    if (realtime) {
        // Children inherit the policy through posix_spawn.
        sched_param const priority{10};
        if (::sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
            fail_errno("cannot run first-in first-out");
    }
    std::string const list = read_whole(list_path);
    int const folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        fail_errno("cannot open the current folder");
    int const null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device < 0)
        fail_errno("cannot open /dev/null");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, null_device, STDOUT_FILENO);

    std::mt19937_64 shuffler(shuffle);
    std::vector<std::size_t> order(commands.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::vector<sample>> samples(commands.size());
    for (unsigned long round = 0; round < warmup + rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (std::size_t const which : order) {
            restore_list(folder, list, settle);
            sample const taken = run_once(commands[which], actions);
            if (round >= warmup)
                samples[which].push_back(taken);
        }
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::unlinkat(folder, restore_name, 0);

    if (raw_path != nullptr) {
        FILE* raw = std::fopen(raw_path, "w");
        if (raw == nullptr)
            fail_errno(text("cannot write ", raw_path));
        static_cast<void>(std::fprintf(raw, "round\tcommand\twall_us\tcpu_us\tminor_faults\n"));
        for (std::size_t i = 0; i < commands.size(); ++i)
            for (std::size_t round = 0; round < samples[i].size(); ++round)
                static_cast<void>(std::fprintf(raw, "%zu\t%s\t%.1f\t%.0f\t%.0f\n", round, commands[i].label.c_str(),
                                               samples[i][round].wall_us, samples[i][round].cpu_us,
                                               samples[i][round].minor_faults));
        if (std::fclose(raw) != 0)
            fail_errno(text("cannot write ", raw_path));
    }

    auto column = [&](std::size_t which, double sample::*field) {
        std::vector<double> values;
        for (sample const& taken : samples[which])
            values.push_back(taken.*field);
        return values;
    };
    double const empty_median =
        empty_label.empty() ? 0 : median(column(index_of(commands, empty_label), &sample::wall_us));
    std::size_t width = 7;
    for (command const& each : commands)
        width = std::max(width, each.label.size());
    std::printf("%lu rounds, each in a new random order (shuffle %lu), after %lu untimed; the list put back as a new "
                "synced file before every run%s%s; wall time from spawn to wait, in microseconds\n",
                rounds, shuffle, warmup, settle ? ", the file system synced first" : "",
                realtime ? "; run first-in first-out, above ordinary processes" : "");
    std::printf("  %-*s %8s %17s %12s %8s %13s\n", static_cast<int>(width), "command", "median", "quartiles",
                empty_label.empty() ? "" : "above empty", "cpu", "minor faults");
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::vector<double> const wall = column(i, &sample::wall_us);
        double const middle = median(wall);
        std::printf("  %-*s %8.0f %8.0f - %6.0f %12s %8.0f %13.0f\n", static_cast<int>(width),
                    commands[i].label.c_str(), middle, quantile(wall, 0.25), quantile(wall, 0.75),
                    empty_label.empty() ? "" : std::to_string(static_cast<long>(middle - empty_median)).c_str(),
                    median(column(i, &sample::cpu_us)), median(column(i, &sample::minor_faults)));
    }
    for (auto const& [numerator, denominator] : ratio_labels) {
        std::vector<double> const top = column(index_of(commands, numerator), &sample::wall_us);
        std::vector<double> const bottom = column(index_of(commands, denominator), &sample::wall_us);
        std::vector<double> ratios;
        for (std::size_t round = 0; round < top.size(); ++round)
            ratios.push_back(top[round] / bottom[round]);
        std::string const name = text(numerator, " / ", denominator);
        std::printf("  %-*s median of the rounds' ratios %.3f, quartiles %.3f - %.3f\n",
                    static_cast<int>(2 * width + 3), name.c_str(), median(ratios), quantile(ratios, 0.25),
                    quantile(ratios, 0.75));
    }
    return 0;
}
