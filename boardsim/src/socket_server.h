#pragma once

// Serves one Board to boardsim clients (the device layer's socket driver) on
// a Unix-domain socket; the protocol is in <platform/simsocket_protocol.h>.
//
// Threads: start() runs the server on a thread of its own; stop() and the
// destructor end it and remove the socket file. Each client gets its own
// connection to the board, closed (its pending transfers cancelled) when the
// client goes away. A client of another uid is refused at once. Limits: 16
// clients using the board; besides them 16 that have not sent a request
// yet, closed after 5 s, the oldest of them closed when another comes.

#include <boardsim/board.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace boardsim {

class SocketServer {
public:
    explicit SocketServer(Board &board);
    ~SocketServer();
    SocketServer(const SocketServer &) = delete;
    SocketServer &operator=(const SocketServer &) = delete;

    // Creates the socket (mode 0600) and starts serving. 0, or an errno
    // value: EADDRINUSE when a live server owns the path, ENAMETOOLONG when
    // the path does not fit a socket address. A stale socket file of ours at
    // the path is replaced.
    int start(const std::string &path);
    // Stops serving, closes every client and removes the socket file (only
    // if it is still the one this server created). Blocks until the server's
    // thread has ended. Idempotent.
    void stop();

    const std::string &path() const { return path_; }
    // Clients refused for their uid so far.
    unsigned refused() const { return refused_.load(); }
    // Called on the server's thread with a line for the log (a refused peer).
    void set_log(std::function<void(const std::string &)> log) { log_ = std::move(log); }

    // The default socket path of this process: runtime_dir()/board-<pid>.sock;
    // empty with *error set when there is no usable runtime directory.
    static std::string default_path(int *error);

private:
    void run();

    Board &board_;
    std::string path_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::thread thread_;
    std::atomic<unsigned> refused_{0};
    std::function<void(const std::string &)> log_;
};

}  // namespace boardsim
