/*
 * Loads libcups at run time with dlopen and fills a table of function pointers by name. The first
 * lookup that fails records its reason, and that error then hides the whole table from callers.
 */
#include "spool/CupsLibrary.h"

#include <dlfcn.h>

CupsLibrary::CupsLibrary(const char* fileName)
{
    void* handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        m_error = ::dlerror();
        return;
    }
    resolve(handle, "cupsGetDests2", &m_functions.getDests2);
    resolve(handle, "cupsFreeDests", &m_functions.freeDests);
    resolve(handle, "cupsCreateJob", &m_functions.createJob);
    resolve(handle, "cupsStartDocument", &m_functions.startDocument);
    resolve(handle, "cupsWriteRequestData", &m_functions.writeRequestData);
    resolve(handle, "cupsFinishDocument", &m_functions.finishDocument);
    resolve(handle, "cupsCancelJob2", &m_functions.cancelJob2);
    resolve(handle, "cupsLastErrorString", &m_functions.lastErrorString);
}

const CupsLibrary& CupsLibrary::system()
{
    // C++ runs this initialisation once even when several threads arrive together; every later
    // call returns the same object.
    static const CupsLibrary library(SystemFileName);
    return library;
}

template <typename Function>
void CupsLibrary::resolve(void* handle, const char* name, Function* function)
{
    ::dlerror();
    *function = reinterpret_cast<Function>(::dlsym(handle, name));
    // Only the first failure is kept. dlerror was cleared just above, so any message now belongs
    // to this lookup; without one, the symbol's name is reported.
    if (!*function && m_error.isEmpty()) {
        const char* why = ::dlerror();
        m_error = why ? QByteArray(why) : QByteArray(name) + ": not found";
    }
}
