#pragma once

#include <QByteArray>

#include <cups/cups.h>

// libcups, loaded on first use rather than at start: it brings its TLS, Kerberos and service
// discovery libraries, some 3 MB of resident memory that an idle server never needs. Only
// the functions the spool calls are resolved, with the types of the library's own header.
// A loaded library is never unloaded: it keeps state per thread that outlives the calls.
class CupsLibrary
{
public:
    struct Functions
    {
        decltype(&::cupsGetDests2) getDests2 = nullptr;
        decltype(&::cupsFreeDests) freeDests = nullptr;
        decltype(&::cupsCreateJob) createJob = nullptr;
        decltype(&::cupsStartDocument) startDocument = nullptr;
        decltype(&::cupsWriteRequestData) writeRequestData = nullptr;
        decltype(&::cupsFinishDocument) finishDocument = nullptr;
        decltype(&::cupsCancelJob2) cancelJob2 = nullptr;
        decltype(&::cupsLastErrorString) lastErrorString = nullptr;
    };

    static constexpr const char* SystemFileName = "libcups.so.2";

    explicit CupsLibrary(const char* fileName);
    CupsLibrary(const CupsLibrary&) = delete;
    CupsLibrary& operator=(const CupsLibrary&) = delete;

    // The system's libcups, loaded by the first caller from any thread.
    static const CupsLibrary& system();

    // Null when the library or one of its functions could not be loaded.
    const Functions* functions() const { return m_error.isEmpty() ? &m_functions : nullptr; }
    // Why it could not be loaded, in the loader's words.
    const QByteArray& error() const { return m_error; }

private:
    template <typename Function> void resolve(void* handle, const char* name, Function* function);

    Functions m_functions;
    QByteArray m_error;
};
