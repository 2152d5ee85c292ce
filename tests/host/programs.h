// The built programs run as separate processes: a command run to its end with its output kept,
// and a service kept running on a loopback address for as long as a test needs it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace programs {

inline const std::string kHost = std::string(VORORO_BINARY_DIR) + "/host/vororo";
inline const std::string kService = std::string(VORORO_BINARY_DIR) + "/service/vororo-service";
inline const std::string kSample = std::string(VORORO_SOURCE_DIR) + "/machines/sample-pc.json";
inline const std::string kCatalog = std::string(VORORO_SOURCE_DIR) + "/service/catalog/sample.json";

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("vororo-host-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

struct Finished {
    int status = -1;  // the exit status, -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// Starts argv[0] with these arguments, stdin from /dev/null and stdout and stderr to files, in
// the working directory `dir` (the current one when empty); -1 when it cannot start.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& out,
                   const std::string& err, const std::string& dir = "") {
    std::vector<char*> raw;
    std::vector<std::string> copy = argv;
    for (auto& a : copy) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, raw.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline Finished Collect(pid_t pid, const std::string& out, const std::string& err) {
    Finished run;
    int raw = 0;
    if (pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    run.out = Slurp(out);
    run.err = Slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

// Runs a program to its end, without a shell.
inline Finished Run(const std::vector<std::string>& argv, const std::string& dir = "") {
    const std::string out = TempPath("stdout");
    const std::string err = TempPath("stderr");
    return Collect(Spawn(argv, out, err, dir), out, err);
}

// A separately started service program on a loopback address, stopped by its process ID.
class ServiceProcess {
public:
    // The service with the sample catalog.
    explicit ServiceProcess(const std::string& address)
        : ServiceProcess({kService, "--address", address, "--catalog", kCatalog}) {}
    // The service as these arguments start it, in the working directory `dir`.
    explicit ServiceProcess(const std::vector<std::string>& argv, const std::string& dir = "")
        : out_(TempPath("service-stdout-" + std::to_string(++count_))),
          err_(TempPath("service-stderr-" + std::to_string(count_))),
          pid_(Spawn(argv, out_, err_, dir)) {}
    ~ServiceProcess() { Stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The service is up once its lookup port can no longer be bound by anyone else.
    bool AwaitListening(const std::string& address) const {
        for (int attempt = 0; pid_ > 0 && attempt < 500; ++attempt) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(4000);
            ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
            const bool taken =
                ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 && errno == EADDRINUSE;
            ::close(fd);
            if (taken) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // SIGTERM, then what the service did.
    Finished Stop() {
        if (pid_ <= 0) return {};
        ::kill(pid_, SIGTERM);
        const Finished run = Collect(pid_, out_, err_);
        pid_ = -1;
        return run;
    }

private:
    static inline int count_ = 0;
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
};

}  // namespace programs
