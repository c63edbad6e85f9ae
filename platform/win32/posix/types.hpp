// Windows base types and constants of the Win32 subset, with their Windows names and values.
// Included through platform/win32/win32.hpp only; never on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define FALSE 0
#define TRUE 1

// An int rather than bool: it keeps the four-byte size, and any nonzero value counts as true.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef unsigned short WORD;
typedef unsigned short USHORT;
typedef std::uint32_t DWORD;  // 32 bits as on Windows, not unsigned long
typedef std::uint32_t UINT;
typedef std::uint32_t ULONG;
// A 64-bit Linux long has 64 bits, so the width is fixed here as it is for DWORD.
typedef std::int32_t LONG;
// The _PTR types are as wide as a pointer, so a pointer or handle survives the trip through them;
// a DWORD would cut it on a 64-bit build.
typedef std::intptr_t INT_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::uintptr_t ULONG_PTR;
typedef std::size_t SIZE_T;
// wchar_t has 32 bits on Linux and 16 on Windows, so byte counts must come from sizeof(WCHAR), not
// from a fixed 2.
typedef wchar_t WCHAR;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* HLOCAL;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef BOOL* LPBOOL;
typedef ULONG_PTR* PULONG_PTR;
typedef ULONG* PULONG;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD NTSTATUS;

// Gives module handles a pointer type of their own: a plain HANDLE does not convert to HMODULE
// without a cast.
struct HINSTANCE__ {
    int unused;
};
typedef HINSTANCE__* HMODULE;
typedef HINSTANCE__* HINSTANCE;
// The signature is only a placeholder; cast the pointer to the procedure's real type before
// calling it.
typedef INT_PTR(WINAPI* FARPROC)();

// The structure belongs to the caller and must stay at its address until the operation has
// completed.
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;      // status of the operation; STATUS_PENDING while it runs
    ULONG_PTR InternalHigh;  // bytes transferred
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef PVOID PSECURITY_DESCRIPTOR;

// The values count up from 0, so the order is part of the interface. ComputerNameMax is 8, the
// number of formats, and GetComputerNameExW refuses it as a format.
typedef enum _COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS,
    ComputerNameDnsHostname,
    ComputerNameDnsDomain,
    ComputerNameDnsFullyQualified,
    ComputerNamePhysicalNetBIOS,
    ComputerNamePhysicalDnsHostname,
    ComputerNamePhysicalDnsDomain,
    ComputerNamePhysicalDnsFullyQualified,
    ComputerNameMax
} COMPUTER_NAME_FORMAT;

typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD CtrlType);

// All bits set, so it is not null: a check against nullptr does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INFINITE 0xFFFFFFFF
#define MAX_PATH 260

#define STATUS_PENDING ((DWORD)0x00000103)
// Looks only at the low 32 bits of Internal. Anything but 0x103 reads as completed, including the
// zero of a fresh structure, so Internal has to hold STATUS_PENDING before the operation can be
// seen as running.
#define HasOverlappedIoCompleted(lpOverlapped) (((DWORD)(lpOverlapped)->Internal) != STATUS_PENDING)

// Waits.
#define WAIT_OBJECT_0 0x00000000
#define WAIT_ABANDONED 0x00000080
#define WAIT_TIMEOUT 0x00000102
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)

// Access rights and file creation.
#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define GENERIC_EXECUTE 0x20000000
#define GENERIC_ALL 0x10000000
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080
// The same bit as GENERIC_WRITE, without conflict: access rights and file flags travel in separate
// arguments.
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000
// Marks the level bits below as meaningful. SECURITY_ANONYMOUS is zero, so only this bit tells a
// request for it from no request.
#define SECURITY_SQOS_PRESENT 0x00100000
#define SECURITY_ANONYMOUS 0x00000000
#define SECURITY_IDENTIFICATION 0x00010000
#define SECURITY_IMPERSONATION 0x00020000
#define SECURITY_DELEGATION 0x00030000

// Named pipes.
#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
#define PIPE_CLIENT_END 0x00000000
#define PIPE_SERVER_END 0x00000001
// Zero-valued modes cannot be tested with a mask; test that the opposite bit, here PIPE_NOWAIT, is
// clear.
#define PIPE_WAIT 0x00000000
#define PIPE_NOWAIT 0x00000001
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_TYPE_BYTE 0x00000000
// Type and read mode are separate bits: a message pipe read as messages has 4 | 2 = 6, one read as
// bytes has 4.
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#define PIPE_UNLIMITED_INSTANCES 255
#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000
// The NMPWAIT values are special cases of a time-out argument, so 1 means no wait rather than one
// millisecond.
#define NMPWAIT_NOWAIT 0x00000001
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFF

// Completion notification modes.
#define FILE_SKIP_COMPLETION_PORT_ON_SUCCESS 0x1
#define FILE_SKIP_SET_EVENT_ON_HANDLE 0x2

// Console control events.
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
// The values skip 3 and 4, so they do not suit a dense table index.
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

// Security descriptors.
#define SDDL_REVISION_1 1
#define SDDL_REVISION SDDL_REVISION_1

// Local memory.
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Message texts.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
// A field in the low byte, not a single flag; the flags above start at 0x100 and leave it free.
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01
// The sublanguage sits above the 10 bits of the primary language: English (US) is (1 << 10) | 9 =
// 0x409.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

// Module loading.
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800

// Timer resolution.
#define TIMERR_NOERROR 0
// The answer of timeBeginPeriod and timeEndPeriod to a period of 0.
#define TIMERR_NOCANDO 97
typedef UINT MMRESULT;
