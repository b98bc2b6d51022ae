// Reading back what the host's Android logger wrote to standard error, and
// catching a process's own standard error while a test runs.
//
// The host logger writes one record per call: "TAG P MM-DD HH:MM:SS  PID  TID MESSAGE\n",
// where a null tag shows as the program's name and a message's own trailing line
// break stays in MESSAGE.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace talvo {
namespace host_log {

struct Record {
    std::string tag;
    char priority;
    std::string message;  // up to the logger's own line break
};

inline std::vector<Record> parse(const std::string &text)
{
    static const std::regex header(R"((^|\n)(\S+) ([VDIWEF]) \d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? +\d+ +\d+ )");
    std::vector<Record> records;
    std::vector<std::smatch> heads;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), header); it != std::sregex_iterator(); ++it)
        heads.push_back(*it);
    for (size_t i = 0; i < heads.size(); ++i) {
        size_t begin = static_cast<size_t>(heads[i].position(0) + heads[i].length(0));
        size_t end = i + 1 < heads.size() ? static_cast<size_t>(heads[i + 1].position(0)) : text.size();
        // heads[i+1] starts at the line break that ends this record
        std::string message = text.substr(begin, end - begin);
        if (i + 1 == heads.size() && !message.empty() && message.back() == '\n')
            message.pop_back();
        records.push_back({heads[i].str(2), heads[i].str(3)[0], message});
    }
    return records;
}

// The tag a null tag shows as: the name of the running program.
inline std::string nullTag(const std::string &program)
{
    size_t slash = program.rfind('/');
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

// Redirects file descriptor 2 into a temporary file until text() or destruction.
class StderrCapture {
public:
    StderrCapture() : file_(tmpfile())
    {
        fflush(stderr);
        saved_ = dup(2);
        if (file_ != nullptr)
            dup2(fileno(file_), 2);
    }
    ~StderrCapture()
    {
        restore();
        if (file_ != nullptr)
            fclose(file_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Everything written so far; stops the capture.
    std::string text()
    {
        restore();
        std::string out;
        if (file_ == nullptr)
            return out;
        rewind(file_);
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, file_)) > 0;)
            out.append(buf, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    FILE *file_;
    int saved_ = -1;
};

}  // namespace host_log
}  // namespace talvo
