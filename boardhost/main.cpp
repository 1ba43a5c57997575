// kt5820boardhost: runs a board library in a process of its own, for a program that can't load
// it (a 32-bit library for the 64-bit program), or that chooses not to. Started by the program
// as `kt5820boardhost LIBRARY`, it loads the library and answers the program's messages
// (board/HostProtocol.h) on its standard input and output until the program says End or goes.
// Plain C++ and the system's own API: no Qt, so that it is small and builds for 32-bit Windows.

#include "board/HostProtocol.h"
#include "board/UsbFunctions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <io.h>
#include <shellapi.h>
#else
#include <csignal>
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

using namespace kt::host;

// Exit statuses: 0 after End or when the program has gone; these otherwise.
constexpr int kExitUsage = 2;
constexpr int kExitMalformed = 3;

// The library's functions, under the names they may be exported as: plain, or decorated as a
// 32-bit __stdcall function is by one compiler or another (the bytes of the arguments after "@").
struct Resolved {
    LoadFirmWareFunction load = nullptr;
    VendorIORequestFunction request = nullptr;
    BoardDescriptionFunction description = nullptr;
    BoardLastErrorFunction lastError = nullptr;
    std::string error; // why the library can't be used
};

std::vector<std::string> Names(const std::string& name, int argumentBytes) {
    const std::string decoration = "@" + std::to_string(argumentBytes);
    return {name, "_" + name + decoration, name + decoration};
}

#if defined(_WIN32)

std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::string ErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length ? Utf8(std::wstring(text, length)) : "";
    LocalFree(text);
    while (!message.empty() && std::strchr(" \r\n.", message.back()))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

using Module = HMODULE;

void* Find(Module module, const std::string& name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name.c_str()));
}

// The library's own folder first in the search for the DLLs it needs (a maker's library brings
// companions), then the system's; never the current directory or PATH.
Module Open(const std::wstring& path, std::string& error) {
    const Module module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module)
        error = ErrorText(GetLastError());
    return module;
}

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;

// Reads exactly `size` bytes; false at the end of the input or on a fault.
bool ReadAll(uint8_t* data, size_t size) {
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(input, data, DWORD(size), &got, nullptr) || got == 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

bool WriteAll(const std::vector<uint8_t>& bytes) {
    const uint8_t* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(output, data, DWORD(size), &put, nullptr))
            return false;
        data += put;
        size -= put;
    }
    return true;
}

// The protocol keeps the standard input and output for itself: a library that prints (to
// standard output, through the system or the C runtime) prints to standard error instead.
void TakeStandardStreams() {
    // Handles of the host's own: the C runtime closes the standard ones when it redirects them.
    const HANDLE self = GetCurrentProcess();
    DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &input, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &output, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, errors);
    SetStdHandle(STD_INPUT_HANDLE, nullptr);
    _dup2(_fileno(stderr), _fileno(stdout));
    // A library that crashes ends the host at once: no dialog that waits for a user.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

#else

using Module = void*;

void* Find(Module module, const std::string& name) {
    return dlsym(module, name.c_str());
}

Module Open(const std::string& path, std::string& error) {
    const Module module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* text = dlerror();
        error = text ? text : "unknown reason";
    }
    return module;
}

int input = -1;
int output = -1;

bool ReadAll(uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t got = read(input, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

bool WriteAll(const std::vector<uint8_t>& bytes) {
    const uint8_t* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        const ssize_t put = write(output, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= size_t(put);
    }
    return true;
}

void TakeStandardStreams() {
    std::fflush(stdout);
    input = dup(STDIN_FILENO);
    output = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // A program that has gone is seen as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
}

#endif

template <class Function> Function Resolve(Module module, const std::string& name, int bytes) {
    for (const std::string& candidate : Names(name, bytes)) {
        if (void* found = Find(module, candidate))
            return reinterpret_cast<Function>(found);
    }
    return nullptr;
}

template <class Path> Resolved Load(const Path& path) {
    Resolved library;
    const Module module = Open(path, library.error);
    if (!module)
        return library;
    library.load = Resolve<LoadFirmWareFunction>(module, "LoadFirmWare", 4);
    library.request = Resolve<VendorIORequestFunction>(module, "VendorIORequest", 24);
    library.description = Resolve<BoardDescriptionFunction>(module, "BoardDescription", 0);
    library.lastError = Resolve<BoardLastErrorFunction>(module, "BoardLastError", 0);
    for (const auto& [found, name] : {std::pair{library.load != nullptr, "LoadFirmWare"},
                                      std::pair{library.request != nullptr, "VendorIORequest"}}) {
        if (!found) {
            library.error = std::string("it has no function ") + name;
            break;
        }
    }
    return library;
}

std::string Text(const char* text) {
    std::string out = text ? text : "";
    return out.substr(0, std::min(out.size(), kMaxText));
}

// Answers one message; false when the host should end (after End, or a message it refuses).
bool Answer(const Message& message, const Resolved& library, std::vector<uint8_t>& buffer) {
    Message reply;
    switch (message.type) {
    case Type::Hello:
        if (message.version != kProtocolVersion) {
            reply.type = Type::Failure;
            reply.text = "the board host speaks version " + std::to_string(kProtocolVersion) +
                         " of the protocol, the program version " + std::to_string(message.version);
        } else if (!library.error.empty()) {
            reply.type = Type::Failure;
            reply.text = library.error;
        } else {
            reply.type = Type::Welcome;
            reply.version = kProtocolVersion;
            reply.bits = uint8_t(sizeof(void*) * 8);
            reply.exports = uint8_t((library.description ? kHasDescription : 0) |
                                    (library.lastError ? kHasLastError : 0));
        }
        break;
    case Type::LoadFirmWare:
        reply.type = Type::Result;
        reply.result = library.load(message.text.c_str());
        break;
    case Type::VendorIORequest: {
        // The library gets a buffer as long as any request can ask for, zero beyond the bytes
        // that came; the bytes of the data length go back.
        std::fill(buffer.begin(), buffer.end(), 0);
        std::copy(message.data.begin(), message.data.end(), buffer.begin());
        reply.type = Type::Result;
        reply.result =
            library.request(message.requestCode, message.requestValue, message.requestIndex,
                            message.direction, message.dataLength, buffer.data());
        reply.data.assign(buffer.begin(), buffer.begin() + message.data.size());
        break;
    }
    case Type::Text: {
        reply.type = Type::TextReply;
        const auto function =
            message.which == Which::Description ? library.description : library.lastError;
        reply.text = function ? Text(function()) : "";
        break;
    }
    case Type::End:
        return false;
    default:
        reply.type = Type::Failure;
        reply.text =
            std::string("the board host does not take a ") + TypeName(message.type) + " message";
        break;
    }
    // Before the first Welcome, only a Hello is answered.
    return WriteAll(EncodeFrame(reply)) && reply.type != Type::Failure;
}

int Serve(const Resolved& library) {
    std::vector<uint8_t> buffer(65536);
    bool welcomed = false;
    for (;;) {
        std::array<uint8_t, kFrameHeader> header{};
        if (!ReadAll(header.data(), header.size()))
            return 0; // the program has gone
        const FrameLength length = DecodeFrameHeader(header.data());
        Decoded decoded;
        std::vector<uint8_t> payload(length.length);
        if (!length.error.empty())
            decoded.error = length.error;
        else if (!ReadAll(payload.data(), payload.size()))
            return 0;
        else
            decoded = DecodePayload(payload.data(), payload.size());
        if (decoded.message && !welcomed && decoded.message->type != Type::Hello &&
            decoded.message->type != Type::End)
            decoded = {{}, "a message before Hello"};
        if (!decoded.message) {
            Message failure;
            failure.type = Type::Failure;
            failure.text = "the board host refused " + decoded.error;
            WriteAll(EncodeFrame(failure));
            std::fprintf(stderr, "kt5820boardhost: %s\n", failure.text.c_str());
            return kExitMalformed;
        }
        if (!Answer(*decoded.message, library, buffer))
            return 0;
        welcomed = true;
    }
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The library's path as Windows has it, whatever the code page.
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 2) {
        std::fprintf(stderr, "usage: kt5820boardhost LIBRARY\n");
        return kExitUsage;
    }
    const std::wstring path = arguments[1];
    (void)argc;
    (void)argv;
#else
    if (argc != 2) {
        std::fprintf(stderr, "usage: kt5820boardhost LIBRARY\n");
        return kExitUsage;
    }
    const std::string path = argv[1];
#endif
    TakeStandardStreams();
    const Resolved library = Load(path);
    return Serve(library);
}
