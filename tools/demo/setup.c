/* A demo setup program that takes Inno Setup's command-line switches.
 *
 * It installs the product program embedded as resource 100 into
 *   /DIR=<folder>, else %ProgramFiles%\<DEMO_SUBDIR> (per-machine, the default),
 *   or %LOCALAPPDATA%\Programs\<DEMO_SUBDIR> with /CURRENTUSER,
 * copies itself beside it as unins000.exe, and writes the uninstall entry
 *   HKLM (HKCU with /CURRENTUSER, or when HKLM refuses the write)
 *   \Software\Microsoft\Windows\CurrentVersion\Uninstall\<DEMO_KEY>
 * with DisplayName, DisplayVersion, DisplayIcon, InstallLocation, Publisher,
 * UninstallString and QuietUninstallString.
 *
 * Switches (case-insensitive): /VERYSILENT /SILENT /SUPPRESSMSGBOXES
 * /NORESTART /SP- /CLOSEAPPLICATIONS /NOCANCEL /NOICONS /ALLUSERS
 * /CURRENTUSER /DIR=x /LOG /LOG=x /TASKS= /COMPONENTS= /GROUP= /LANG= ...;
 * unknown switches are ignored. It never shows a window.
 *   /UNINSTALL      removes the product program and the uninstall entry.
 *   /EXITCODE=n     (test switch) exits at once with the 32-bit code n,
 *                   decimal or 0x-prefixed hexadecimal, installing nothing.
 * Exit codes: 0 installed; 1 bad command line; 4 the install failed.
 *
 * Under Wine (wine64 prefix):
 *   WINEPREFIX=... wine korvan-sketch-setup-1.2.0.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART
 * The build writes DEMO_NAME, DEMO_VERSION, DEMO_KEY, DEMO_SUBDIR and
 * DEMO_EXE (wide string literals) into demo_product.h for each product. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <stdio.h>
#include <wchar.h>

#include "demo_product.h"

#define UNINSTALL_ROOT L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"

static HANDLE logFile = INVALID_HANDLE_VALUE;

static void logLine(const wchar_t* text) {
    if (logFile == INVALID_HANDLE_VALUE) return;
    char utf8[2048];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8 - 2, NULL, NULL);
    if (n <= 0) return;
    utf8[n - 1] = '\r';
    utf8[n] = '\n';
    DWORD written = 0;
    WriteFile(logFile, utf8, (DWORD)n + 1, &written, NULL);
}

static int fail(const wchar_t* what, DWORD code) {
    wchar_t line[1024];
    swprintf(line, 1024, L"error: %ls (code %lu)", what, (unsigned long)code);
    logLine(line);
    fwprintf(stderr, L"%ls\n", line);
    return 4;
}

static int hasPrefix(const wchar_t* arg, const wchar_t* prefix) {
    return _wcsnicmp(arg, prefix, wcslen(prefix)) == 0;
}

static LONG setString(HKEY key, const wchar_t* name, const wchar_t* value) {
    return RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)((wcslen(value) + 1) * sizeof(wchar_t)));
}

static LONG setDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value);
}

/* Writes the embedded product program (resource 100) to `path`. */
static DWORD writePayload(const wchar_t* path) {
    HRSRC res = FindResourceW(NULL, MAKEINTRESOURCEW(100), (LPCWSTR)RT_RCDATA);
    if (!res) return GetLastError();
    HGLOBAL data = LoadResource(NULL, res);
    DWORD size = SizeofResource(NULL, res);
    const void* bytes = data ? LockResource(data) : NULL;
    if (!bytes) return GetLastError();
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes, size, &written, NULL) && written == size;
    DWORD err = ok ? 0 : GetLastError();
    if (!CloseHandle(h) && ok) err = GetLastError();
    return ok && err == 0 ? 0 : (err ? err : ERROR_WRITE_FAULT);
}

static void joinPath(wchar_t* out, size_t cap, const wchar_t* dir, const wchar_t* name) {
    size_t len = wcslen(dir);
    const wchar_t* sep = (len > 0 && (dir[len - 1] == L'\\' || dir[len - 1] == L'/')) ? L"" : L"\\";
    swprintf(out, cap, L"%ls%ls%ls", dir, sep, name);
}

static int uninstall(HKEY hive, const wchar_t* dir) {
    wchar_t path[MAX_PATH * 2];
    joinPath(path, MAX_PATH * 2, dir, DEMO_EXE);
    DeleteFileW(path);
    joinPath(path, MAX_PATH * 2, dir, L"last-launch.txt");
    DeleteFileW(path);
    LONG rc = RegDeleteKeyW(hive, UNINSTALL_ROOT DEMO_KEY);
    if (rc != ERROR_SUCCESS && hive == HKEY_LOCAL_MACHINE) rc = RegDeleteKeyW(HKEY_CURRENT_USER, UNINSTALL_ROOT DEMO_KEY);
    return rc == ERROR_SUCCESS ? 0 : fail(L"removing the uninstall entry", (DWORD)rc);
}

int wmain(int argc, wchar_t** argv) {
    const wchar_t* dirArg = NULL;
    const wchar_t* logArg = NULL;
    int wantLog = 0, currentUser = 0, doUninstall = 0;
    for (int i = 1; i < argc; ++i) {
        const wchar_t* a = argv[i];
        if (hasPrefix(a, L"/EXITCODE=")) {
            wchar_t* end = NULL;
            unsigned long code = wcstoul(a + 10, &end, 0);
            if (end == a + 10 || *end != L'\0') return 1;
            ExitProcess((UINT)code);
        } else if (hasPrefix(a, L"/DIR=")) {
            dirArg = a + 5;
        } else if (hasPrefix(a, L"/LOG=")) {
            wantLog = 1;
            logArg = a + 5;
        } else if (_wcsicmp(a, L"/LOG") == 0) {
            wantLog = 1;
        } else if (_wcsicmp(a, L"/CURRENTUSER") == 0) {
            currentUser = 1;
        } else if (_wcsicmp(a, L"/ALLUSERS") == 0) {
            currentUser = 0;
        } else if (_wcsicmp(a, L"/UNINSTALL") == 0) {
            doUninstall = 1;
        }
        /* everything else (/VERYSILENT, /SUPPRESSMSGBOXES, /NORESTART, /SP-, ...) needs no action */
    }

    wchar_t dir[MAX_PATH * 2];
    if (dirArg && *dirArg) {
        size_t len = wcslen(dirArg);
        if (len >= 2 && dirArg[0] == L'"' && dirArg[len - 1] == L'"') {
            swprintf(dir, MAX_PATH * 2, L"%.*ls", (int)(len - 2), dirArg + 1);
        } else {
            wcsncpy(dir, dirArg, MAX_PATH * 2 - 1);
            dir[MAX_PATH * 2 - 1] = 0;
        }
    } else {
        wchar_t base[MAX_PATH];
        HRESULT hr = SHGetFolderPathW(NULL, currentUser ? CSIDL_LOCAL_APPDATA : CSIDL_PROGRAM_FILES, NULL, 0, base);
        if (FAILED(hr)) return fail(L"finding the program folder", (DWORD)hr);
        swprintf(dir, MAX_PATH * 2, currentUser ? L"%ls\\Programs\\%ls" : L"%ls\\%ls", base, DEMO_SUBDIR);
    }

    if (wantLog) {
        wchar_t logPath[MAX_PATH * 2];
        if (logArg && *logArg) {
            wcsncpy(logPath, logArg, MAX_PATH * 2 - 1);
            logPath[MAX_PATH * 2 - 1] = 0;
        } else {
            wchar_t tmp[MAX_PATH];
            GetTempPathW(MAX_PATH, tmp);
            joinPath(logPath, MAX_PATH * 2, tmp, L"Setup Log.txt");
        }
        logFile = CreateFileW(logPath, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    }

    HKEY hive = currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    if (doUninstall) {
        int rc = uninstall(hive, dir);
        if (logFile != INVALID_HANDLE_VALUE) CloseHandle(logFile);
        return rc;
    }

    logLine(L"Installing " DEMO_NAME L" " DEMO_VERSION);
    logLine(dir);
    int rcCreate = SHCreateDirectoryExW(NULL, dir, NULL);
    if (rcCreate != ERROR_SUCCESS && rcCreate != ERROR_ALREADY_EXISTS && rcCreate != ERROR_FILE_EXISTS) {
        return fail(L"creating the install folder", (DWORD)rcCreate);
    }

    wchar_t exePath[MAX_PATH * 2];
    joinPath(exePath, MAX_PATH * 2, dir, DEMO_EXE);
    DWORD err = writePayload(exePath);
    if (err) return fail(L"writing the program", err);

    wchar_t self[MAX_PATH * 2], uninsPath[MAX_PATH * 2];
    DWORD selfLen = GetModuleFileNameW(NULL, self, MAX_PATH * 2);
    joinPath(uninsPath, MAX_PATH * 2, dir, L"unins000.exe");
    if (selfLen == 0 || !CopyFileW(self, uninsPath, FALSE)) return fail(L"writing the uninstaller", GetLastError());

    HKEY key = NULL;
    LONG rc = RegCreateKeyExW(hive, UNINSTALL_ROOT DEMO_KEY, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
    if (rc != ERROR_SUCCESS && hive == HKEY_LOCAL_MACHINE) {
        hive = HKEY_CURRENT_USER;  /* no rights machine-wide: register for this user */
        rc = RegCreateKeyExW(hive, UNINSTALL_ROOT DEMO_KEY, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
    }
    if (rc != ERROR_SUCCESS) return fail(L"creating the uninstall entry", (DWORD)rc);

    wchar_t location[MAX_PATH * 2 + 2], uninstallCmd[MAX_PATH * 2 + 32], quietCmd[MAX_PATH * 2 + 48], date[16];
    joinPath(location, MAX_PATH * 2 + 2, dir, L"");
    swprintf(uninstallCmd, MAX_PATH * 2 + 32, L"\"%ls\" /UNINSTALL", uninsPath);
    swprintf(quietCmd, MAX_PATH * 2 + 48, L"\"%ls\" /UNINSTALL /VERYSILENT", uninsPath);
    SYSTEMTIME now;
    GetLocalTime(&now);
    swprintf(date, 16, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    if ((rc = setString(key, L"DisplayName", DEMO_NAME)) == ERROR_SUCCESS &&
        (rc = setString(key, L"DisplayVersion", DEMO_VERSION)) == ERROR_SUCCESS &&
        (rc = setString(key, L"DisplayIcon", exePath)) == ERROR_SUCCESS &&
        (rc = setString(key, L"InstallLocation", location)) == ERROR_SUCCESS &&
        (rc = setString(key, L"Publisher", L"Korvan")) == ERROR_SUCCESS &&
        (rc = setString(key, L"UninstallString", uninstallCmd)) == ERROR_SUCCESS &&
        (rc = setString(key, L"QuietUninstallString", quietCmd)) == ERROR_SUCCESS &&
        (rc = setString(key, L"InstallDate", date)) == ERROR_SUCCESS &&
        (rc = setDword(key, L"NoModify", 1)) == ERROR_SUCCESS) {
        rc = setDword(key, L"NoRepair", 1);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return fail(L"writing the uninstall entry", (DWORD)rc);

    logLine(L"Installed.");
    if (logFile != INVALID_HANDLE_VALUE) CloseHandle(logFile);
    return 0;
}
