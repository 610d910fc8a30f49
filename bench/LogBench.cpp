// Row 11 of the benchmark table: tarvik-cli provision starting on a log of 1,000,000 lines (every
// address of the list given already, so it ends once it has read the log and opened the port),
// against reading the file once and counting its lines; with the peak memory of the run, and the
// longest wait of another station for the log's lock meanwhile; and tarvik-cli units on the same
// log, against the log's reader and ledger run in this process (the one reader both use); and
// the first start on that log, which makes its journal.
//
// Usage: tarvik-logbench TARVIK_CLI TARVIK_SENSOR

#include "Ledger.h"
#include "LogFormat.h"
#include "SharedFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs a program to its end; gives its wall time and peak resident memory (KiB).
double Run(const std::vector<std::string>& args, long& peakKiB) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    peakKiB = usage.ru_maxrss;
    return Ms(Clock::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvik-logbench TARVIK_CLI TARVIK_SENSOR\n");
        return 64;
    }
    char dir[] = "/tmp/tarvik-logbench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string log = std::string(dir) + "/log.csv";
    {
        // 500,000 reservations and their outcomes, from ten stations, over the addresses A-Z:
        // each address verified once, every other write of it failed
        std::string text = "time,port,found,written,result,detail,reservation\r\n";
        for (int i = 0; i < 500000; ++i) {
            const char address = static_cast<char>('A' + i % 26);
            const std::string mark =
                "5d0f2a1c9e3" + std::string(1, "0123456789"[i % 10]) + "-" + std::to_string(i);
            const std::string head =
                "2026-12-16T10:00:00Z,/dev/ttyUSB0,0," + std::string(1, address);
            text += head + ",writing,," + mark + "\r\n";
            text += head + (i >= 26 ? ",failed,\"the sensor answers 0, not A\"," : ",verified,,") +
                    mark + "\r\n";
        }
        FILE* f = std::fopen(log.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    // The floor: the file read once and its lines counted.
    double floorMs = 1e9;
    long lines = 0;
    double fileMiB = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        const int fd = open(log.c_str(), O_RDONLY);
        std::vector<char> buf(1 << 16);
        lines = 0;
        long long bytes = 0;
        for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
            lines += std::count(buf.begin(), buf.begin() + n, '\n');
            bytes += n;
        }
        close(fd);
        fileMiB = static_cast<double>(bytes) / (1 << 20);
        floorMs = std::min(floorMs, Ms(Clock::now() - start));
    }

    // The sensor's terminal, for the port the run opens.
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return 1;
    const pid_t sensor = fork();
    if (sensor == 0) {
        dup2(pipeFd[1], 1);
        execl(argv[2], argv[2], "--baud", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    char line[256] = "";
    const ssize_t got = read(pipeFd[0], line, sizeof line - 1);
    if (got <= 0) return 1;
    line[got] = '\0';
    *std::strchr(line, '\n') = '\0';

    // The first start on a log older than the journal: every marked line written into the new
    // journal, under the lock, once.
    long firstKiB = 0;
    const double firstMs =
        Run({argv[1], "provision", "A-Z", "--port", line, "--log", log}, firstKiB);

    // Another station meanwhile: takes the lock again and again, and keeps its longest wait.
    std::atomic<bool> done{false};
    double longestWaitMs = 0;
    std::thread other([&] {
        const int fd = open(log.c_str(), O_RDWR);
        while (!done) {
            // (the log's lock byte, as a station takes it: not the byte each running station
            // holds beside it)
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = static_cast<off_t>(tarvik::provision::kLockByte);
            lock.l_len = 1;
            const auto start = Clock::now();
            fcntl(fd, F_SETLKW, &lock);
            longestWaitMs = std::max(longestWaitMs, Ms(Clock::now() - start));
            lock.l_type = F_UNLCK;
            fcntl(fd, F_SETLK, &lock);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        close(fd);
    });
    double best = 1e9;
    long peakKiB = 0;
    for (int round = 0; round < 3; ++round) {
        long peak = 0;
        best =
            std::min(best, Run({argv[1], "provision", "A-Z", "--port", line, "--log", log}, peak));
        peakKiB = std::max(peakKiB, peak);
    }
    done = true;
    other.join();
    // units on the same log, against the reader and the ledger here.
    double unitsMs = 1e9, readerMs = 1e9;
    for (int round = 0; round < 3; ++round) {
        long peak = 0;
        unitsMs = std::min(unitsMs, Run({argv[1], "units", log}, peak));
        // (both files, as units and a station read them)
        const auto start = Clock::now();
        tarvik::record::Ledger ledger;
        for (const std::string& file : {log, log + ".journal"}) {
            const int fd = open(file.c_str(), O_RDONLY);
            tarvik::record::LogReader reader;
            const off_t size = lseek(fd, 0, SEEK_END);
            tarvik::record::ReadWholeLog(
                static_cast<unsigned long long>(size),
                [&](unsigned long long offset, std::size_t max, std::string& bytes) {
                    bytes.resize(max);
                    const ssize_t n = pread(fd, bytes.data(), max, static_cast<off_t>(offset));
                    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                    return n >= 0;
                },
                reader,
                [&](const tarvik::record::LogLine& l, const tarvik::record::Fields&) {
                    ledger.Apply(l);
                });
            close(fd);
        }
        readerMs = std::min(readerMs, Ms(Clock::now() - start));
    }
    kill(sensor, SIGTERM);
    waitpid(sensor, nullptr, 0);
    unlink(log.c_str());
    unlink((log + ".journal").c_str());
    rmdir(dir);

    char value[64], floor[64];
    std::snprintf(value, sizeof value, "%.0f; %.1f", best, peakKiB / 1024.0);
    std::snprintf(floor, sizeof floor, "read %.1f; file %.1f", floorMs, fileMiB);
    std::printf(
        "| %-40s | %-24s | %-24s | %6.2f | %-16s |\n",
        ("11 start on a " + std::to_string(lines / 1000) + "k-line log (ms; RSS MiB)").c_str(),
        value, floor, best / floorMs, "< 1 s; < 2x file");
    std::printf("row 11 memory ratio to the file: %.2f\n", peakKiB / 1024.0 / fileMiB);
    std::snprintf(value, sizeof value, "%.1f", longestWaitMs);
    std::printf("| %-40s | %-24s | %-24s | %6s | %-16s |\n",
                "11b another station's longest wait (ms)", value, "-", "-", "< 50");
    std::snprintf(value, sizeof value, "%.0f; %.1f", firstMs, firstKiB / 1024.0);
    std::snprintf(floor, sizeof floor, "read %.1f; file %.1f", floorMs, fileMiB);
    std::printf("| %-40s | %-24s | %-24s | %6.2f | %-16s |\n",
                "11d first start, journal made (ms; MiB)", value, floor, firstMs / floorMs,
                "< 2x file");
    std::snprintf(value, sizeof value, "%.0f", unitsMs);
    std::snprintf(floor, sizeof floor, "reader %.0f", readerMs);
    std::printf("| %-40s | %-24s | %-24s | %6.2f | %-16s |\n", "11c units on the same log (ms)",
                value, floor, unitsMs / readerMs, "0.8 to 1.2");
    return 0;
}
