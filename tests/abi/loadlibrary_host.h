/* What the LoadLibrary hosts share: loading a DLL with its export table
 * checked against this build's lists, the stack-pointer check around a call,
 * and reading the version resource back.
 * Header only, as host_peer.h is: its CHECKs count into the including
 * program's failures. */
#ifndef LOADLIBRARY_HOST_H
#define LOADLIBRARY_HOST_H

#include "expected_abi.h"
#include "host_peer.h"

#include <stdint.h>
#include <wchar.h>

#define COUNT(array) ((int)(sizeof(array) / sizeof(array)[0]))

/* A callee with another calling convention or argument size would leave the
 * stack pointer moved after the call. */
#define CALL_BALANCED(result, call)                                                                \
    do {                                                                                           \
        uintptr_t before_, after_;                                                                 \
        __asm__ volatile("movl %%esp, %0" : "=r"(before_));                                        \
        (result) = (call);                                                                         \
        __asm__ volatile("movl %%esp, %0" : "=r"(after_));                                         \
        if (before_ != after_) {                                                                   \
            fprintf(stderr, "%s:%d: %s moved the stack pointer\n", __FILE__, __LINE__, #call);     \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Loads `dll` and checks that GetProcAddress finds every expected export by
 * its plain name and none of the unexpected ones; NULL when the load fails. */
static inline HMODULE LoadCheckingExports(const char* dll) {
    static const char* const EXPORTS[] = {TAVRIX_EXPECTED_EXPORTS};
    static const char* const UNEXPECTED[] = {TAVRIX_UNEXPECTED_EXPORTS};
    HMODULE module = LoadLibraryA(dll);
    if (module == NULL) {
        fprintf(stderr, "LoadLibrary(%s) failed: %lu\n", dll, GetLastError());
        return NULL;
    }
    for (int i = 0; i < COUNT(EXPORTS); ++i) {
        if (GetProcAddress(module, EXPORTS[i]) == NULL) {
            fprintf(stderr, "no export %s\n", EXPORTS[i]);
            ++failures;
        }
    }
    for (int i = 0; i < COUNT(UNEXPECTED); ++i) {
        if (GetProcAddress(module, UNEXPECTED[i]) != NULL) {
            fprintf(stderr, "unexpected export %s present\n", UNEXPECTED[i]);
            ++failures;
        }
    }
    return module;
}

/* Reads `module`'s version resource into `info`; 0 when it cannot be read
 * or is larger than `capacity`. */
static inline int ReadVersionResource(HMODULE module, unsigned char* info, DWORD capacity) {
    wchar_t path[MAX_PATH];
    CHECK(GetModuleFileNameW(module, path, MAX_PATH) > 0);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    CHECK(size > 0);
    if (size == 0 || size > capacity || !GetFileVersionInfoW(path, 0, size, info)) {
        CHECK(!"version resource readable");
        return 0;
    }
    return 1;
}

/* The fixed part of a version resource read by ReadVersionResource. */
static inline VS_FIXEDFILEINFO* FixedVersionInfo(unsigned char* info) {
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    CHECK(VerQueryValueW(info, L"\\", (void**)&fixed, &length) && length >= sizeof *fixed);
    return fixed;
}

/* Checks the strings of the resource's first translation: keys[i] reads
 * values[i], for each of the `count` keys. */
static inline void CheckVersionStrings(unsigned char* info, const wchar_t* const* keys,
                                       const wchar_t* const* values, int count) {
    WORD* translation = NULL;
    UINT length = 0;
    CHECK(VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&translation, &length) &&
          length >= 4);
    if (translation == NULL) return;
    for (int i = 0; i < count; ++i) {
        wchar_t query[128];
        swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1],
                 keys[i]);
        wchar_t* value = NULL;
        if (!VerQueryValueW(info, query, (void**)&value, &length) || value == NULL) {
            fprintf(stderr, "version resource: %ls missing\n", keys[i]);
            ++failures;
        } else if (wcscmp(value, values[i]) != 0) {
            fprintf(stderr, "version resource: %ls is \"%ls\", expected \"%ls\"\n", keys[i], value,
                    values[i]);
            ++failures;
        }
    }
}

#endif
