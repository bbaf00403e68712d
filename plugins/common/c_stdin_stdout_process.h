#pragma once
// The console process runner: starts a console program with its standard
// input from a pipe and its standard output and error into one pipe, reads
// what it prints while it runs (so a full pipe never stalls it) and hands
// each piece to an output event. The program gets an argument list, never a
// shell. A stop sends SIGTERM, then SIGKILL, and reaps the program.
#include "plugins/common/childprocess.h"

#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <functional>
#include <memory>

class c_basic_object {
public:
    explicit c_basic_object(const QString &p_name) : m_name(p_name) {}
    virtual ~c_basic_object() = default;
    QString m_name;
};

enum class t_priority_type { ptNormal, ptIdle, ptHigh, ptRealTime };
// Show modes as numbers of the original platform; there are no windows here.
enum class t_window_style {
    wsNormal = 1,
    wsMinimize = 2,
    wsMaximize = 3,
    wsHide = 0,
    wsMinNoActivate = 7,
    wsShowNoActivate = 8
};

class c_stdin_stdout_process : public c_basic_object {
public:
    using t_po_stdin_stdout_process_event = std::function<void(c_stdin_stdout_process &)>;

    // A runner with the hidden window style.
    explicit c_stdin_stdout_process(const QString &p_name);
    ~c_stdin_stdout_process() override;

    static constexpr int kChunkSize = 1024;

    t_priority_type m_priority_type = t_priority_type::ptNormal; // kept, not applied
    t_window_style m_window_style = t_window_style::wsHide;
    // The program and its arguments.
    QString m_exe_name;
    QStringList m_exe_arguments;
    // Working folder (empty: the caller's current folder); m_exe_parameters
    // is appended to it when set.
    QString m_directory;
    QString m_exe_parameters;
    // Optional name=value entries that make up the child's whole environment.
    std::unique_ptr<QStringList> m_c_environment_list;
    // Process the host's pending events after each piece of output.
    bool m_do_call_process_messages = false;
    // The address space the program may take (0: no limit).
    qint64 m_memory_limit = 0;

    QString m_received_string;
    int m_last_error = 0;
    QString m_error_text;
    int m_exit_code = 0;
    // The signal that ended the program (0: it exited), set by do_stop_process.
    int m_end_signal = 0;

    t_po_stdin_stdout_process_event m_on_output;
    t_po_stdin_stdout_process_event m_on_error;
    // When set, each piece of output goes here as it arrives, and nothing
    // is collected in m_received_string (the output may be large).
    std::function<void(const char *data, int count)> m_on_data;

    // Pipes are made together with the process; true.
    bool f_create_stdin_stdout_pipes();
    // Starts the program. On failure reports "CreateProcess" through
    // handle_error and raises Exception with the system's message.
    bool f_create_process();
    // Reads what is waiting now, in pieces of at most kChunkSize bytes.
    void read_string();
    // Reads the output while the program runs, until it has ended and its
    // output is read, or until timeoutMs has passed (negative: no limit).
    // True when it ended in time.
    bool f_wait_and_read(int timeoutMs);
    // The exit code; a program still running is stopped.
    void do_stop_process();
    bool f_is_running();
    void write_string(const QByteArray &p_string);
    void handle_error(const QString &p_text, int p_code);
    void close_stdin_stdout_pipes();
    // Closes our end of the program's input (it then reads end of file).
    void close_input();

private:
    void handle_received(const char *data, int count);
    // Reads what is waiting; false at the end of the output.
    bool readAvailable();

    TChildProcess m_process;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};
