// tavrix for .NET: the calls of both legacy builds and of the session build,
// and a small safe client over each.
//
// Add this one file to the host project. On Windows the DLLs are 32-bit and
// every call is stdcall: build the host for x86 (a 64-bit process cannot load
// them). Both legacy builds are named tavrix.dll; a process uses one of them.
// The session build, tavrix-session.dll, loads beside either:
//
//   using (var session = new Tavrix.Session("127.0.0.1", 9100))
//   {
//       session.Register(1);
//       byte[] block = await session.ReadAsync(0, 0x100, 16, 100);  // 100 ms at most, no thread waits
//       Tavrix.SessionMessage pushed = session.Receive();       // null when none waits
//   }
//
//   using (var client = new Tavrix.ThreadedClient())  // or new Tavrix.DirectClient()
//   {
//       client.Connect("127.0.0.1", 9100);
//       client.Register(1);                           // 1 or 2
//       client.Write(0, 0x100, data);                 // the server's status byte
//       byte[] block = await client.ReadAsync(0, 0x100, 16);
//   }
//
// Loading, Windows: the first client (or Library.Load before it) looks for
// its build's tavrix.dll in the path given, or else in TAVRIX_LIBRARY_DIR,
// TAVRIX_PREFIX, the system's DLL search (the program's folder first) and
// the NuGet package's runtimes\win-x86\native\<build>\.
// Mono elsewhere: DllImport finds libtavrix.so beside the assembly holding
// this file and on the loader's path, then the first client takes the
// package's runtimes/linux-x64/native/<build>/; to name the file, map it in
// the .config of that assembly (host.exe.config beside host.exe):
//   <configuration><dllmap dll="tavrix.dll" target="/opt/tavrix/lib/libtavrix.so.1"/></configuration>
//
// Put together by assemble.py from the parts in src/: change those, then run it.
// TRACE: the session library's log goes to a TraceSource, traced whatever the project defines.
#define TRACE
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;

namespace Tavrix
{
    // ---- src/ThreadedNative.cs
    // The threaded build's calls, exactly as tavrix.dll exports them.

    /// <summary>The threaded build's calls as exported. Every 32-bit value is
    /// an int; buffers are byte arrays passed by their first byte.</summary>
    public static class ThreadedNative
    {
        public const string Library = "tavrix.dll";

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Connect(string address, int peerPort, int localPort);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_TransData(byte[] data, int length);

        /// <summary>destination: at least 7999 bytes.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Receive(byte[] destination);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern void Mem_Close();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Reg(int registration);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Read(int area, int address, int length, byte[] destination);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Write(int area, byte[] source, int address, int length);
    }

    // ---- src/DirectNative.cs
    // The direct build's calls, exactly as tavrix.dll exports them.

    /// <summary>The direct build's calls as exported. No Mem_Close; its
    /// Mem_Receive also hands over the area and address. The host makes one
    /// call at a time.</summary>
    public static class DirectNative
    {
        public const string Library = "tavrix.dll";

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Connect(string address, int peerPort, int localPort);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_TransData(byte[] data, int length);

        /// <summary>destination: at least 7997 bytes. area and address are
        /// written only when a message was taken.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Receive(ref byte area, ref uint address, byte[] destination);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Reg(int registration);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Read(int area, int address, int length, byte[] destination);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Mem_Write(int area, byte[] source, int address, int length);
    }

    // ---- src/SessionRecords.cs
    // The session build's records, laid out as tavrix_session.h declares them.

    /// <summary>TavrixOptions of tavrix_session.h: zero fields take the
    /// library's defaults (1000 ms per send, 3 sends, 20 messages queued, the
    /// oldest dropped, 32768 queued payload bytes, 30000-byte socket
    /// buffers, a window of 16, waits of waitMs each with a random factor).
    /// Session sets Size.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct TavrixOptions
    {
        public int Size;
        public int WaitMs;
        public int Sends;
        public int QueueDepth;
        public int DropNewest;
        public int QueueBytes;
        public int ReceiveBufferBytes;
        public int SendBufferBytes;
        /// <summary>Requests under way at once: blocking calls, started
        /// requests not yet taken, batch entries; 1 to 256, 0: 16.</summary>
        public int Window;
        /// <summary>From here on: how long each wait after a send lasts.
        /// 1: exactly its length (0: times a random 1 to 1.25).</summary>
        public int SteadyWaits;
        /// <summary>1: each wait twice the one before (0: all WaitMs).</summary>
        public int DoubleWaits;
        /// <summary>1: waits from the measured round trip, at most WaitMs.</summary>
        public int WaitFromRoundTrip;
        /// <summary>The least such wait, 1 to 600000; 0: 20.</summary>
        public int WaitFloorMs;
    }

    /// <summary>TavrixPushed: the record of a pushed message.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct TavrixPushed
    {
        public int Size;
        public int Kind;
        public int Area;
        public uint Address;
        public int Length;
        public int Dropped;
    }

    /// <summary>TavrixLink: the link as a session has heard it.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct TavrixLink
    {
        public int Size;
        public int State;
        public int MsSinceHeard;
        public int TimeoutsInARow;
        public int Dropped;
        public int Refused;
        public int Unmatched;
        public int Sent;
        public int Resent;
        public int AnsweredFirst;
        public int AnsweredAfterResend;
        public int TimedOut;
        public int RoundTripUs;
        public int SmoothedRoundTripUs;
        public int LeastRoundTripUs;
    }

    // ---- src/SessionNative.cs
    // The session build's calls, exactly as tavrix-session.dll exports them.

    /// <summary>The session build's calls as exported (tavrix_session.h).
    /// Every record passes by reference with its Size set; the callback and
    /// its context pass as IntPtr (Marshal.GetFunctionPointerForDelegate of a
    /// TavrixCallback, kept alive by the host); Tavrix_ResultText's constant
    /// text is read with Marshal.PtrToStringAnsi and never freed. The log
    /// passes as Tavrix_SetCallback's callback does (a TavrixLogCallback);
    /// its text is valid during the call only.</summary>
    public static class SessionNative
    {
        public const string Library = "tavrix-session.dll";

        /// <summary>TAVRIX_EVENT_ bits of the callback's `events`.</summary>
        public const int EventPushed = 1;
        public const int EventLink = 2;
        public const int EventCompleted = 4;

        /// <summary>TAVRIX_LOG_ levels, each including the ones before.</summary>
        public const int LogOff = 0;
        public const int LogWarning = 1;
        public const int LogInfo = 2;
        public const int LogDebug = 3;

        /// <summary>TAVRIX_LOG_ events: what a log line tells of.</summary>
        public const int LogOpened = 1;
        public const int LogClosed = 2;
        public const int LogLink = 3;
        public const int LogResent = 4;
        public const int LogRefused = 5;
        public const int LogDropped = 6;

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate void TavrixCallback(int session, int events, IntPtr context);

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate void TavrixLogCallback(int session, int level, int logEvent, IntPtr text, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Open(string address, int port, int localPort, ref TavrixOptions options);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Close(int session);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_LocalPort(int session);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Register(int session, int registration, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Read(int session, int area, uint address, int length, byte[] destination, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Write(int session, int area, uint address, int length, byte[] source, int timeLimitMs);

        // Started requests: the buffer passes as the address of memory that
        // stays put until the request's completion is taken (a pinned
        // GCHandle's AddrOfPinnedObject, say), never as a byte[], which is
        // pinned for the call only.
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_StartRegister(int session, int registration, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_StartRead(int session, int area, uint address, int length, IntPtr destination, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_StartWrite(int session, int area, uint address, int length, IntPtr source, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Cancel(int session, int request);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_TakeCompleted(int session, [Out] int[] requests, [Out] int[] results, int capacity, int waitMs);

        // Batches: the arrays are pinned for the call, which returns when
        // every entry has its result.
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_ReadBatch(int session, int count, int[] areas, uint[] addresses, int[] lengths,
            [Out] byte[] buffer, int bufferBytes, [Out] int[] results, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_WriteBatch(int session, int count, int[] areas, uint[] addresses, int[] lengths,
            byte[] buffer, int bufferBytes, [Out] int[] results, int timeLimitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Send(int session, byte[] data, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Receive(int session, ref TavrixPushed message, byte[] buffer, int capacity, int waitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_WaitHandle(int session, out IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_SetCallback(int session, IntPtr callback, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_SetLog(int session, int level, IntPtr log, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Link(int session, ref TavrixLink link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern IntPtr Tavrix_ResultText(int result);
    }

    // ---- src/Library.cs
    // Finding and loading the build's DLL on Windows, and the error of a first
    // call that found none or a file made for another machine.

    /// <summary>Finding tavrix.dll before the first call (Windows). The places
    /// tried, in order: the path given to Load (the only place, when given);
    /// TAVRIX_LIBRARY_DIR, a folder holding tavrix.dll, itself or in a folder
    /// named after the build (the zip's threaded\ and direct\); TAVRIX_PREFIX,
    /// the folder the zip was unpacked or cmake --install put the builds to
    /// (&lt;prefix&gt;\threaded\tavrix.dll, &lt;prefix&gt;\direct\tavrix.dll); the system's
    /// DLL search for tavrix.dll (the program's folder first, then PATH); the
    /// NuGet package's runtimes\win-x86\native\&lt;build&gt;\ beside the
    /// kit's assembly, then two folders above it (PackageFolders). A file of
    /// the other build, or of another machine, is passed over. The first
    /// client runs this search when nothing has loaded tavrix.dll yet.</summary>
    public static class Library
    {
        public const string FileName = "tavrix.dll";
        public const string SessionFileName = "tavrix-session.dll";

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true, ExactSpelling = true)]
        static extern IntPtr LoadLibraryW(string path);

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, ExactSpelling = true)]
        static extern IntPtr GetModuleHandleW(string name);

        [DllImport("kernel32.dll", ExactSpelling = true)]
        static extern bool FreeLibrary(IntPtr module);

        [DllImport("kernel32.dll", CharSet = CharSet.Ansi, ExactSpelling = true)]
        static extern IntPtr GetProcAddress(IntPtr module, string name);

        const int BadExeFormat = 193;   // ERROR_BAD_EXE_FORMAT

        static readonly object Loading = new object();
        static readonly Dictionary<string, string> loadedFrom = new Dictionary<string, string>();

        /// <summary>The file the build's DllImports name.</summary>
        internal static string FileOf(string build)
        {
            return build == "session" ? SessionFileName : FileName;
        }

        /// <summary>The file Mono looks for off Windows, and the package holds.</summary>
        internal static string LinuxFileOf(string build)
        {
            return build == "session" ? "libtavrix-session.so" : "libtavrix.so";
        }

        internal static bool Windows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        static void CheckProcess()
        {
            if (IntPtr.Size != 4)
                throw new BadImageFormatException("tavrix.dll is a 32-bit DLL; this is "
                    + LibraryFormat.Win64.DescribeProcess() + ": " + LibraryFormat.Win64.WhatToInstall("threaded", FileName));
        }

        static void CheckBuild(string build)
        {
            if (build != "threaded" && build != "direct" && build != "session")
                throw new ArgumentException("\"threaded\", \"direct\" or \"session\", not \"" + build + "\"", "build");
        }

        static IEnumerable<string> InFolder(string build, string folder)
        {
            yield return System.IO.Path.Combine(folder, build, FileOf(build));
            yield return System.IO.Path.Combine(folder, FileOf(build));
        }

        /// <summary>The files tried for `build`, in order, with `path` given
        /// (null for none) and the environment variables `environment` gives
        /// (null for unset). Load tries these.</summary>
        public static IList<string> Candidates(string build, string path, Func<string, string> environment)
        {
            CheckBuild(build);
            var tried = new List<string>();
            Func<string, IEnumerable<string>> fileOrFolder = given =>
                System.IO.Directory.Exists(given) ? InFolder(build, given) : new[] { given };
            if (path != null)
            {
                tried.AddRange(fileOrFolder(path));
                return tried;
            }
            string folder = environment("TAVRIX_LIBRARY_DIR");
            if (!string.IsNullOrEmpty(folder))
                tried.AddRange(InFolder(build, folder));
            string prefix = environment("TAVRIX_PREFIX");
            if (!string.IsNullOrEmpty(prefix))
                tried.Add(System.IO.Path.Combine(prefix, build, FileOf(build)));
            tried.Add(FileOf(build));
            tried.AddRange(PackageFolders.Files(PackageFolders.WindowsRid, build, FileOf(build)));
            return tried;
        }

        /// <summary>What the error of a search that found nothing says to do.</summary>
        public static string HowToFix(string build)
        {
            return "name the DLL: call Tavrix.Library.Load(\"" + build + "\", path) with the file or its "
                + "folder before the first call, or set TAVRIX_LIBRARY_DIR to the folder holding it (the zip's "
                + build + "\\ folder, or the folder above it), or TAVRIX_PREFIX to the folder the zip was "
                + "unpacked to (cmake --install --prefix), or put the build's " + FileOf(build) + " beside the program, "
                + "or keep the NuGet package's runtimes\\win-x86\\native\\ folder beside the assembly that holds the kit "
                + "(its " + build + "\\" + FileOf(build) + ") or two folders above it, as the package is extracted";
        }

        /// <summary>The .config file whose dllmap Mono reads for the kit's
        /// DllImports: the one of the assembly that holds the kit
        /// (host.exe.config when Tavrix.cs is compiled into the program,
        /// Tavrix.Net.dll.config beside the package's assembly).</summary>
        internal static string ConfigFile
        {
            get
            {
                string location = typeof(Library).Assembly.Location;
                return string.IsNullOrEmpty(location) ? "the .config of the assembly that holds the kit"
                    : System.IO.Path.GetFileName(location) + ".config";
            }
        }

        /// <summary>The error of a first call that found no library: the call,
        /// the runtime's own message, where the library is looked for and
        /// what to set. Windows: the places Load tries and HowToFix. Mono
        /// elsewhere: the runtime's own search (the file mapped in the .config
        /// of the kit's assembly, beside that assembly, LD_LIBRARY_PATH),
        /// then the package's folders. A file there made for another machine
        /// gives a BadImageFormatException instead, naming it and what to
        /// install.</summary>
        internal static Exception NotFound(string build, string call, DllNotFoundException cause)
        {
            CheckBuild(build);
            if (!Windows)
            {
                BadImageFormatException wrong = MonoLoading.WrongFile(build);
                if (wrong != null)
                    return new BadImageFormatException(call + ": " + wrong.Message, wrong.FileName, cause);
            }
            string file = LinuxFileOf(build);
            string folder = build == "direct" ? "lib/tavrix-direct/" : "lib/";
            string how = Windows ? HowToFix(build)
                : "Mono looks for " + file + " beside the assembly that holds the kit and then in the loader's "
                    + "folders: put the folder holding the " + build + " build's " + file + " in LD_LIBRARY_PATH "
                    + "(an install's " + folder + ", or build/linux/" + build + "/ of a source tree), or map "
                    + FileOf(build) + " to the file in " + ConfigFile + ": <configuration><dllmap dll=\""
                    + FileOf(build) + "\" target=\"<the file>\"/></configuration>, or keep the NuGet package's "
                    + "runtimes/linux-x64/native/ folder beside that assembly (its " + build + "/" + file
                    + ") or two folders above it, as the package is extracted (TAVRIX_LIBRARY_DIR and TAVRIX_PREFIX "
                    + "are read on Windows only)";
            return new DllNotFoundException(call + ": the " + build + " build of tavrix was not found ("
                + cause.Message + "). To fix it, " + how + ".", cause);
        }

        /// <summary>Windows: loads the build's tavrix.dll from the places above,
        /// so that every later call goes to it, and returns the file loaded.
        /// Call it before the first call; once a tavrix.dll is loaded, it only
        /// checks that it is this build. Throws DllNotFoundException when no
        /// place holds the build, listing each place tried and how to name
        /// one, and BadImageFormatException when the only files found are
        /// made for another machine (or `path` is), naming what to install.
        /// Elsewhere, Mono finds the library itself (see the top of this
        /// file): PlatformNotSupportedException.</summary>
        public static string Load(string build, string path = null)
        {
            CheckBuild(build);
            if (!Windows)
                throw new PlatformNotSupportedException(
                    "Load is for Windows; with Mono map " + FileOf(build) + " to the file in " + ConfigFile
                    + ", or put the folder of " + LinuxFileOf(build) + " in LD_LIBRARY_PATH");
            CheckProcess();
            lock (Loading)
            {
                string file = FileOf(build);
                string from;
                loadedFrom.TryGetValue(file, out from);
                IntPtr loaded = GetModuleHandleW(file);
                if (loaded != IntPtr.Zero)
                {
                    if (path != null && from != null && path != from)
                        throw new InvalidOperationException(file + " is already loaded from " + from);
                    CheckLoaded(loaded, build, from ?? file);
                    return from ?? file;
                }
                var tried = new List<string>();
                BadImageFormatException wrong = null;
                foreach (string candidate in Candidates(build, path, Environment.GetEnvironmentVariable))
                {
                    bool rooted = System.IO.Path.IsPathRooted(candidate);
                    if (rooted && !System.IO.File.Exists(candidate))
                    {
                        tried.Add(candidate + " (absent)");
                        continue;
                    }
                    // A file of another machine is told by its header, not
                    // by the loader's bare error 193.
                    BadImageFormatException mismatch = rooted
                        ? LibraryFormat.Mismatch(candidate, build, file, LibraryFormat.Win32) : null;
                    if (mismatch != null)
                    {
                        if (path != null)
                            throw mismatch;
                        tried.Add(candidate + " (" + LibraryFormat.Of(candidate).Describe() + ")");
                        wrong = wrong ?? mismatch;
                        continue;
                    }
                    IntPtr module = LoadLibraryW(candidate);
                    if (module == IntPtr.Zero)
                    {
                        int error = Marshal.GetLastWin32Error();
                        tried.Add(candidate + (error == BadExeFormat
                            ? " (error 193: the system's search found a " + file + " that is not a 32-bit DLL)"
                            : " (error " + error + ")"));
                        if (error == BadExeFormat && wrong == null)
                            wrong = new BadImageFormatException("the system's DLL search found a " + file
                                + " that is not a 32-bit DLL for i386. To fix it, "
                                + LibraryFormat.Win32.WhatToInstall(build, file) + ".", candidate);
                        continue;
                    }
                    string other = BuildOf(module);
                    if (other != build)
                    {
                        FreeLibrary(module);
                        if (path != null)
                            throw new DllNotFoundException(candidate + " is the " + other + " build of tavrix, not the " + build + " build");
                        tried.Add(candidate + " (the " + other + " build)");
                        continue;
                    }
                    loadedFrom[file] = candidate;
                    return candidate;
                }
                if (wrong != null)
                    throw new BadImageFormatException(wrong.Message + " Tried: " + string.Join("; ", tried) + ".",
                        wrong.FileName);
                throw new DllNotFoundException("tavrix " + build + " build not found; tried: "
                    + string.Join("; ", tried) + ". To fix it, " + HowToFix(build) + ".");
            }
        }

        static bool IsThreaded(IntPtr module)
        {
            return GetProcAddress(module, "Mem_Close") != IntPtr.Zero; // the threaded build alone has it
        }

        static string BuildOf(IntPtr module)
        {
            if (GetProcAddress(module, "Tavrix_Open") != IntPtr.Zero)
                return "session";
            return IsThreaded(module) ? "threaded" : "direct";
        }

        static void CheckLoaded(IntPtr module, string build, string from)
        {
            if (BuildOf(module) != build)
                throw new DllNotFoundException("the " + FileOf(build) + " loaded (" + from + ") is not the " + build + " build");
        }

        /// <summary>What a client's constructor does: Load(build) on Windows;
        /// under Mono elsewhere, the package's library when the runtime's
        /// own search finds none (MonoLoading).</summary>
        internal static void Require(string build)
        {
            if (Windows)
                Load(build);
            else
                MonoLoading.Require(build);
        }

        /// <summary>Windows: loads the tavrix.dll at `path` (the file or its
        /// folder) of either build. Load(build, path) does the same and also
        /// checks the build.</summary>
        public static void Preload(string path)
        {
            if (!Windows)
                throw new PlatformNotSupportedException(
                    "Preload is for Windows; with Mono map tavrix.dll to the file in " + ConfigFile);
            CheckProcess();
            if (System.IO.Directory.Exists(path))
                path = System.IO.Path.Combine(path, FileName);
            lock (Loading)
            {
                if (LoadLibraryW(path) == IntPtr.Zero)
                    throw new DllNotFoundException(path + ": error " + Marshal.GetLastWin32Error());
                loadedFrom[FileName] = path;
            }
        }

        /// <summary>Windows: true when the tavrix.dll this process uses is the
        /// threaded build, false for the direct build; null elsewhere, where it
        /// cannot be told before a call.</summary>
        public static bool? IsThreaded()
        {
            if (!Windows)
                return null;
            CheckProcess();
            IntPtr module = LoadLibraryW(FileName);
            if (module == IntPtr.Zero)
                throw new DllNotFoundException("tavrix.dll: error " + Marshal.GetLastWin32Error());
            return IsThreaded(module);
        }
    }

    // ---- src/LibraryFormat.cs
    // What machine a library file is made for, read from its header, and the
    // error of a file this process cannot load.

    /// <summary>A file's format, word size and machine: an ELF file's e_ident
    /// class and e_machine, a PE file's optional-header magic and machine
    /// after its "PE\0\0" signature. Only linux-x64 (64-bit ELF for x86-64)
    /// and win32-ia32 (32-bit PE for i386) libraries ship.</summary>
    internal sealed class LibraryFormat
    {
        public const string Elf = "ELF";
        public const string Pe = "PE";

        const int ElfI386 = 3, ElfArm = 40, ElfX8664 = 62, ElfAArch64 = 183;
        const int PeI386 = 0x14c, PeArm = 0x1c4, PeAmd64 = 0x8664, PeArm64 = 0xaa64;

        /// <summary>Elf, Pe, or null for a file that is neither.</summary>
        public readonly string Kind;
        /// <summary>32 or 64; 0 for neither.</summary>
        public readonly int Bits;
        /// <summary>The ELF e_machine or the PE machine.</summary>
        public readonly int Machine;

        public LibraryFormat(string kind, int bits, int machine)
        {
            Kind = kind;
            Bits = bits;
            Machine = machine;
        }

        public static readonly LibraryFormat Neither = new LibraryFormat(null, 0, 0);
        public static readonly LibraryFormat LinuxX64 = new LibraryFormat(Elf, 64, ElfX8664);
        public static readonly LibraryFormat Win32 = new LibraryFormat(Pe, 32, PeI386);
        public static readonly LibraryFormat Win64 = new LibraryFormat(Pe, 64, PeAmd64);

        public bool Same(LibraryFormat other)
        {
            return Kind == other.Kind && Bits == other.Bits && Machine == other.Machine;
        }

        static int Read(Stream stream, long at, byte[] into)
        {
            if (at < 0 || at > stream.Length - into.Length)
                return 0;
            stream.Position = at;
            int got = 0, step;
            while (got < into.Length && (step = stream.Read(into, got, into.Length - got)) > 0)
                got += step;
            return got;
        }

        /// <summary>The format of the file `stream` holds from its start.</summary>
        public static LibraryFormat Of(Stream stream)
        {
            var header = new byte[64];
            if (Read(stream, 0, header) < 20)
                return Neither;
            if (header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F')
            {
                int bits = header[4] == 1 ? 32 : header[4] == 2 ? 64 : 0;
                int machine = header[5] == 2 ? header[18] << 8 | header[19] : header[18] | header[19] << 8;
                return bits == 0 ? Neither : new LibraryFormat(Elf, bits, machine);
            }
            if (header[0] != 'M' || header[1] != 'Z' || Read(stream, 0, header) < 64)
                return Neither;
            long signature = BitConverter.ToUInt32(header, 0x3c);
            var pe = new byte[26];   // signature, file header (20), optional-header magic
            if (Read(stream, signature, pe) < pe.Length || pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
                return Neither;
            int magic = pe[24] | pe[25] << 8;
            int width = magic == 0x10b ? 32 : magic == 0x20b ? 64 : 0;
            return width == 0 ? Neither : new LibraryFormat(Pe, width, pe[4] | pe[5] << 8);
        }

        /// <summary>The format of the file at `path`; null when it cannot be read.</summary>
        public static LibraryFormat Of(string path)
        {
            try
            {
                using (var file = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
                    return Of(file);
            }
            catch (Exception)
            {
                return null;
            }
        }

        /// <summary>What this process loads: a Windows process a PE of its
        /// word size; elsewhere what its own program file is
        /// (/proc/self/exe), or an ELF of its word size for x86.</summary>
        public static LibraryFormat ThisProcess
        {
            get
            {
                if (Environment.OSVersion.Platform == PlatformID.Win32NT)
                    return IntPtr.Size == 4 ? Win32 : Win64;
                LibraryFormat program = Of("/proc/self/exe");
                if (program != null && program.Kind == Elf)
                    return program;
                return IntPtr.Size == 8 ? LinuxX64 : new LibraryFormat(Elf, 32, ElfI386);
            }
        }

        string MachineName
        {
            get
            {
                switch (Kind == Elf ? Machine : Kind == Pe ? Machine | 0x10000 : -1)
                {
                    case ElfI386: case PeI386 | 0x10000: return "i386";
                    case ElfX8664: case PeAmd64 | 0x10000: return "x86-64";
                    case ElfArm: case PeArm | 0x10000: return "ARM";
                    case ElfAArch64: case PeArm64 | 0x10000: return "ARM64";
                    default: return "machine 0x" + Machine.ToString("x");
                }
            }
        }

        /// <summary>"a 32-bit Windows DLL (PE, i386)", "a 64-bit Linux
        /// library (ELF, x86-64)", or what a file of neither format is.</summary>
        public string Describe()
        {
            if (Kind == null)
                return "not a library (neither an ELF nor a PE file)";
            return "a " + Bits + "-bit " + (Kind == Pe ? "Windows DLL" : "Linux library") + " (" + Kind + ", " + MachineName + ")";
        }

        /// <summary>What a process of this format must do to use tavrix:
        /// which shipped file of `build` (file name `file`) to install, or that
        /// none fits it.</summary>
        public string WhatToInstall(string build, string file)
        {
            if (Same(LinuxX64))
                return "install the " + build + " build for Linux x86-64: runtimes/linux-x64/native/" + build + "/"
                    + file + " of the Tavrix NuGet package, or the Linux tarball's lib/"
                    + (build == "direct" ? "tavrix-direct/" : "");
            if (Same(Win32))
                return "install the " + build + " build's 32-bit DLL: runtimes\\win-x86\\native\\" + build + "\\"
                    + file + " of the Tavrix NuGet package, or " + build + "\\" + file + " of the Windows zip";
            if (Same(Win64))
                return "tavrix ships 32-bit Windows DLLs only: run the host as a 32-bit process (Platform target x86 "
                    + "in the project, not AnyCPU or x64, or a 32-bit .NET or Mono)";
            return "tavrix ships libraries for 64-bit Linux on x86-64 and for 32-bit Windows only: run the host "
                + "there (a 64-bit runtime on Linux x86-64, a 32-bit process on Windows)";
        }

        /// <summary>This process's own kind, as the error names it.</summary>
        public string DescribeProcess()
        {
            return "a " + Bits + "-bit " + (Kind == Pe ? "Windows" : "Linux") + " " + MachineName + " process";
        }

        /// <summary>The error of a process of format `process` loading the
        /// file at `path`, of `build` under the name `file`; null when the
        /// file is absent, unreadable or of the process's own format.</summary>
        public static BadImageFormatException Mismatch(string path, string build, string file, LibraryFormat process)
        {
            LibraryFormat found = Of(path);
            if (found == null || found.Same(process))
                return null;
            return new BadImageFormatException(path + " is " + found.Describe() + "; this is "
                + process.DescribeProcess() + ", which loads " + process.Describe() + " only. To fix it, "
                + process.WhatToInstall(build, file) + ".", path);
        }
    }

    // ---- src/PackageFolders.cs
    // Where the NuGet package's native libraries lie, from the kit's own assembly.

    /// <summary>The package's native folder, runtimes/&lt;rid&gt;/native/ (rid
    /// win-x86 for Windows, linux-x64 elsewhere), with a folder of its own per build
    /// (the two legacy builds share a file name), looked for in two places
    /// from the folder of the assembly that holds the kit: beside it (a
    /// build's output, where NuGet and the package's build targets copy it)
    /// and two folders above it (the package itself, extracted, the assembly
    /// in lib/net45/).</summary>
    internal static class PackageFolders
    {
        public const string WindowsRid = "win-x86";
        public const string LinuxRid = "linux-x64";

        /// <summary>The folder of the assembly holding the kit; null when
        /// it was loaded from memory.</summary>
        public static string AssemblyFolder
        {
            get
            {
                string location = typeof(PackageFolders).Assembly.Location;
                return string.IsNullOrEmpty(location) ? null : Path.GetDirectoryName(Path.GetFullPath(location));
            }
        }

        /// <summary>The build's `file` for `rid` in each place, beside the
        /// assembly first.</summary>
        public static IList<string> Files(string rid, string build, string file)
        {
            var files = new List<string>();
            string here = AssemblyFolder;
            if (here == null)
                return files;
            foreach (string root in new[] { here, Path.Combine(here, "..", "..") })
                files.Add(Path.GetFullPath(Path.Combine(root, "runtimes", rid, "native", build, file)));
            return files;
        }
    }

    // ---- src/MonoLoading.cs
    // Mono off Windows: the package's library, taken when the runtime's own
    // search finds none, and the file of another machine that a failed first
    // call found.

    /// <summary>Mono looks for a DllImport's library itself: the map in the
    /// .config of the assembly holding the kit, the assembly's folder, the
    /// loader's path. Where that finds nothing, the package's file
    /// (PackageFolders) is mapped to the DllImport's name for the process,
    /// before the build's first call: Mono keeps a call's failed lookup, so a
    /// map added after it would come too late.</summary>
    internal static class MonoLoading
    {
        // Resolved as the kit's calls are (their names, their assembly) to
        // ask Mono whether its search finds the library; never called.
        static class Probe
        {
            [DllImport("tavrix.dll", EntryPoint = "Mem_Connect", CallingConvention = CallingConvention.StdCall,
                CharSet = CharSet.Ansi, ExactSpelling = true)]
            public static extern int Legacy(string address, int peerPort, int localPort);

            [DllImport("tavrix-session.dll", EntryPoint = "Tavrix_ResultText", CallingConvention = CallingConvention.StdCall,
                CharSet = CharSet.Ansi, ExactSpelling = true)]
            public static extern IntPtr Session(int result);
        }

        // The runtime's own export, a .config's dllmap made at run time.
        [DllImport("__Internal", CharSet = CharSet.Ansi)]
        static extern void mono_dllmap_insert(IntPtr assembly, string dll, string function, string target, string targetFunction);

        static readonly object Mapping = new object();
        static readonly HashSet<string> settled = new HashSet<string>();

        static bool OnMono
        {
            get { return Type.GetType("Mono.Runtime") != null; }
        }

        /// <summary>Once per library name: nothing when Mono's search finds
        /// it; else the first of the package's files of this process's
        /// format, mapped for every assembly. A process loads one of the two
        /// legacy builds, as on Windows.</summary>
        public static void Require(string build)
        {
            if (!OnMono)
                return;
            string name = Library.FileOf(build);
            lock (Mapping)
            {
                if (!settled.Add(name) || Finds(build))
                    return;
                foreach (string file in PackageFolders.Files(PackageFolders.LinuxRid, build, Library.LinuxFileOf(build)))
                {
                    LibraryFormat format = LibraryFormat.Of(file);
                    if (format == null || !format.Same(LibraryFormat.ThisProcess))
                        continue;
                    try
                    {
                        mono_dllmap_insert(IntPtr.Zero, name, null, file, null);
                    }
                    catch (Exception)
                    {
                        // A host that embeds Mono without its exports: the
                        // first call's error names the places to put it.
                    }
                    return;
                }
            }
        }

        static bool Finds(string build)
        {
            try
            {
                Marshal.Prelink(typeof(Probe).GetMethod(build == "session" ? "Session" : "Legacy"));
                return true;
            }
            catch (DllNotFoundException)
            {
                return false;
            }
            catch (Exception)
            {
                return true;   // a library without the call: the first call tells
            }
        }

        /// <summary>The targets the .config beside the kit's assembly maps
        /// `name` to (a relative one from the assembly's folder).</summary>
        static IEnumerable<string> MappedTo(string here, string name)
        {
            string text;
            try
            {
                text = File.ReadAllText(Path.Combine(here, Path.GetFileName(typeof(MonoLoading).Assembly.Location) + ".config"));
            }
            catch (Exception)
            {
                yield break;
            }
            foreach (Match element in Regex.Matches(text, "<dllmap\\b[^>]*>"))
            {
                Match dll = Regex.Match(element.Value, "\\bdll\\s*=\\s*\"([^\"]*)\"");
                Match target = Regex.Match(element.Value, "\\btarget\\s*=\\s*\"([^\"]*)\"");
                string mapped = dll.Groups[1].Value;
                if (target.Success && (mapped == name || string.Equals(mapped, "i:" + name, StringComparison.OrdinalIgnoreCase)))
                    yield return Path.Combine(here, target.Groups[1].Value);
            }
        }

        /// <summary>Where the build's library is looked for, in order: the
        /// .config's map, the assembly's folder and each folder of
        /// LD_LIBRARY_PATH under either name, then the package's files.</summary>
        public static IList<string> Places(string build)
        {
            string name = Library.FileOf(build), file = Library.LinuxFileOf(build);
            var places = new List<string>();
            string here = PackageFolders.AssemblyFolder;
            var folders = new List<string>();
            if (here != null)
            {
                places.AddRange(MappedTo(here, name));
                folders.Add(here);
            }
            string path = Environment.GetEnvironmentVariable("LD_LIBRARY_PATH");
            if (!string.IsNullOrEmpty(path))
                folders.AddRange(path.Split(new[] { ':' }, StringSplitOptions.RemoveEmptyEntries));
            foreach (string folder in folders)
            {
                places.Add(Path.Combine(folder, name));
                places.Add(Path.Combine(folder, file));
            }
            places.AddRange(PackageFolders.Files(PackageFolders.LinuxRid, build, file));
            return places;
        }

        /// <summary>The error of the first of Places that is of another
        /// format than this process's; null when none is.</summary>
        public static BadImageFormatException WrongFile(string build)
        {
            LibraryFormat process = LibraryFormat.ThisProcess;
            foreach (string place in Places(build))
            {
                BadImageFormatException error = LibraryFormat.Mismatch(place, build, Library.LinuxFileOf(build), process);
                if (error != null)
                    return error;
            }
            return null;
        }
    }

    // ---- src/Errors.cs
    // The kit's exceptions, one per kind of failure, shared by every client.

    public class TavrixException : Exception
    {
        /// <summary>The session build's result that raised it (a negative
        /// SessionResult); null when the kit raised it itself.</summary>
        public readonly int? Result;

        public TavrixException(string message) : base(message) { }
        public TavrixException(string message, int? result) : base(message) { Result = result; }
    }

    /// <summary>-1 from a registration, read or write: no (acceptable) answer
    /// in time.</summary>
    public class NoAnswerException : TavrixException
    {
        public NoAnswerException(string message) : base(message) { }
        public NoAnswerException(string message, int? result) : base(message, result) { }
    }

    /// <summary>0 where 0 is a refusal: the library was already running a
    /// request of that kind, made by code outside these clients (calls through
    /// them wait their turn instead). Nothing was sent.</summary>
    public class RefusedException : TavrixException
    {
        public RefusedException(string message) : base(message) { }
    }

    /// <summary>A call before Connect succeeded or after Close: thrown at once,
    /// nothing was sent.</summary>
    public class NotConnectedException : TavrixException
    {
        public NotConnectedException(string message) : base(message) { }
        public NotConnectedException(string message, int? result) : base(message, result) { }
    }

    /// <summary>-1 from Mem_Connect: no endpoint on the local port (or, threaded
    /// build, no receiver thread).</summary>
    public class ConnectFailedException : TavrixException
    {
        public ConnectFailedException(string message) : base(message) { }
        public ConnectFailedException(string message, int? result) : base(message, result) { }
    }

    /// <summary>-1 from Mem_TransData: the system did not send the data
    /// message.</summary>
    public class SendFailedException : TavrixException
    {
        public SendFailedException(string message) : base(message) { }
        public SendFailedException(string message, int? result) : base(message, result) { }
    }

    /// <summary>TAVRIX_BUSY from a session: the call waited for its turn (a
    /// registration, an overlapping write, a free request slot) and its time
    /// limit ended first. Nothing was sent.</summary>
    public class BusyException : TavrixException
    {
        public BusyException(string message) : base(message) { }
        public BusyException(string message, int? result) : base(message, result) { }
    }

    /// <summary>TAVRIX_CLOSED: a call on a session after Close (or Dispose),
    /// also a call that was waiting in another thread when it closed.</summary>
    public class ClosedException : NotConnectedException
    {
        public ClosedException(string message) : base(message) { }
        public ClosedException(string message, int? result) : base(message, result) { }
    }

    /// <summary>TAVRIX_BAD_ARGUMENT from the session build: an argument the
    /// library turned away. Result is the library's result.</summary>
    public class BadArgumentException : ArgumentException
    {
        public readonly int? Result;

        public BadArgumentException(string message, string paramName, int? result) : base(message, paramName)
        {
            Result = result;
        }
    }

    // ---- src/Arguments.cs
    // The argument checks every client makes before a call, so that nothing the
    // library would refuse for its arguments reaches it.

    /// <summary>Each check throws ArgumentException (or
    /// ArgumentOutOfRangeException, ArgumentNullException) naming the
    /// argument.</summary>
    internal static class Arguments
    {
        static readonly Regex DottedQuad = new Regex(@"^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$");

        public static void Range(string name, long value, long low, long high)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(name, value, string.Format("{0} to {1}", low, high));
        }

        public static void AddressText(string address)
        {
            Match match = address == null ? null : DottedQuad.Match(address);
            if (match == null || !match.Success)
                throw new ArgumentException("dotted-quad IPv4 text, such as 192.0.2.17", "address");
            for (int field = 1; field <= 4; field++)
                if (int.Parse(match.Groups[field].Value) > 255)
                    throw new ArgumentException("each field 0 to 255", "address");
        }

        // A session's server: a dotted quad, an IPv6 literal or a host name,
        // which the library resolves as it opens; 1 to 255 printable ASCII
        // characters.
        public static void ServerText(string address)
        {
            if (address == null || address.Length == 0 || address.Length > 255)
                throw new ArgumentException("an address or host name of 1 to 255 characters", "address");
            foreach (char c in address)
                if (c <= ' ' || c >= (char)0x7f)
                    throw new ArgumentException("an address or host name with no spaces, such as 192.0.2.17, ::1 or plc7.local", "address");
        }

        public static void SessionPorts(string address, int port, int localPort)
        {
            ServerText(address);
            Range("port", port, 1, 65535);
            Range("localPort", localPort, 0, 65535);
        }

        public static void Ports(string address, int port, int lowestPort, int localPort)
        {
            AddressText(address);
            Range("port", port, lowestPort, 65535);
            Range("localPort", localPort, 0, 65535);
        }

        /// <summary>`data` itself, or a buffer of one byte when it is empty,
        /// so that a length of 0 still passes a pointer that is not
        /// null.</summary>
        public static byte[] Block(string name, byte[] data, int limit)
        {
            if (data == null)
                throw new ArgumentNullException(name);
            if (data.Length > limit)
                throw new ArgumentOutOfRangeException(name, data.Length, string.Format("at most {0} bytes", limit));
            return data.Length > 0 ? data : new byte[1];
        }

        public static void AreaAndLength(int area, int length, int maxBlock)
        {
            Range("area", area, 0, 255);
            Range("length", length, 0, maxBlock);
        }

        /// <summary>The first `count` bytes of `buffer`, as a new array.</summary>
        public static byte[] Head(byte[] buffer, int count)
        {
            byte[] head = new byte[count];
            Array.Copy(buffer, head, count);
            return head;
        }
    }

    // ---- src/PushedMessage.cs
    // A message the server pushed, as the legacy builds hand it over.

    /// <summary>A message the server pushed. Direct build: a write's data with
    /// its area and address, or a data message's data with area 0 and address
    /// 0. Threaded build: the message as the library hands it over, without its
    /// type byte (a write's area, address (4 bytes) and length (2 bytes, both
    /// little-endian), then its data; or a data message's length (2 bytes),
    /// then its data), with no area or address: the library does not say which
    /// of the two it was.</summary>
    public sealed class PushedMessage
    {
        public readonly byte[] Data;
        public readonly byte? Area;
        public readonly uint? Address;

        public PushedMessage(byte[] data, byte? area, uint? address)
        {
            Data = data;
            Area = area;
            Address = address;
        }

        public override string ToString()
        {
            return Area.HasValue
                ? string.Format("area {0}, address 0x{1:X8}, {2} bytes", Area, Address, Data.Length)
                : string.Format("{0} bytes", Data.Length);
        }
    }

    // ---- src/CallQueue.cs
    // The legacy clients' queues of ...Async calls.

    /// <summary>Runs the calls given to it one after another on the thread
    /// pool, in the order given, never on the caller's thread.</summary>
    sealed class CallQueue
    {
        readonly object gate = new object();
        Task tail = Task.FromResult(true);

        public Task<T> Run<T>(Func<T> call)
        {
            lock (gate)
            {
                Task<T> next = tail.ContinueWith(previous => call(), CancellationToken.None,
                    TaskContinuationOptions.DenyChildAttach, TaskScheduler.Default);
                tail = next;
                return next;
            }
        }
    }

    // ---- src/Client.cs
    // What the two legacy clients share: their largest block, the not-connected
    // error and the ...Async calls' queue and poll.

    /// <summary>The base of ThreadedClient and DirectClient.</summary>
    public abstract class Client
    {
        public const int MaxBlock = 7992;

        /// <summary>How often ReceiveAsync looks for a pushed message while none
        /// waits.</summary>
        public const int ReceivePollMilliseconds = 10;

        protected static NotConnectedException NotConnected(string call)
        {
            return new NotConnectedException(call + ": not connected: call Connect first (again after Close)");
        }

        /// <summary>The call on `queue`, or at once a task failed with
        /// NotConnectedException.</summary>
        internal static Task<T> Queued<T>(CallQueue queue, bool connected, string call, Func<T> body)
        {
            if (connected)
                return queue.Run(body);
            var failed = new TaskCompletionSource<T>();
            failed.SetException(NotConnected(call));
            return failed.Task;
        }

        /// <summary>Waits for a pushed message: `receive` on `queue` every
        /// ReceivePollMilliseconds until it gives one; fails with
        /// NotConnectedException once none waits and the client is not
        /// connected. Cancelled, the task is cancelled with an
        /// OperationCanceledException, as every cancel of the kit is.</summary>
        internal static async Task<PushedMessage> Polled(CallQueue queue, Func<PushedMessage> receive,
            Func<bool> connected, CancellationToken cancellation)
        {
            while (true)
            {
                PushedMessage message = await queue.Run(receive).ConfigureAwait(false);
                if (message != null)
                    return message;
                if (!connected())
                    throw NotConnected("ReceiveAsync");
                try
                {
                    await Task.Delay(ReceivePollMilliseconds, cancellation).ConfigureAwait(false);
                }
                catch (TaskCanceledException)
                {
                    // Task.Delay's own type, a subclass: hosts see the one
                    // type the sessions' cancels have.
                    throw new OperationCanceledException("ReceiveAsync: cancelled", cancellation);
                }
            }
        }
    }

    // ---- src/ThreadedClient.cs
    // The client of the threaded build.

    /// <summary>The threaded build. Any thread may call. Requests of different
    /// kinds (registration, read, write) run at once; a second request of a
    /// kind in progress waits for the first to end, whichever thread or
    /// client it comes from, as the library takes one of each kind at a time
    /// for the whole process. The ...Async methods queue the call and return
    /// at once; it runs on the thread pool.</summary>
    public sealed class ThreadedClient : Client, IDisposable
    {
        public const int MaxData = 7996;
        public const int ReceiveBytes = 7999;

        // Process-wide, as the library's state is.
        static readonly object Registering = new object();
        static readonly object Reading = new object();
        static readonly object Writing = new object();
        static readonly CallQueue RegisterQueue = new CallQueue();
        static readonly CallQueue ReadQueue = new CallQueue();
        static readonly CallQueue WriteQueue = new CallQueue();
        static readonly CallQueue OtherQueue = new CallQueue();
        static volatile bool connected;

        /// <summary>On Windows, finds and loads the threaded build's tavrix.dll
        /// (see Library) unless one is loaded already.</summary>
        public ThreadedClient()
        {
            Library.Require("threaded");
        }

        /// <summary>Windows: loads the threaded build's tavrix.dll from `path`
        /// (the file or its folder; Library.Load) first. Elsewhere
        /// PlatformNotSupportedException: Mono finds the library itself.</summary>
        public ThreadedClient(string path)
        {
            Library.Load("threaded", path);
        }

        /// <summary>True from a successful Connect until Close, for every
        /// ThreadedClient: the library's connection is the process's.</summary>
        public bool Connected
        {
            get { return connected; }
        }

        static void RequireConnection(string call)
        {
            if (!connected)
                throw NotConnected(call);
        }

        /// <summary>Opens the endpoint on localPort (0: the system chooses),
        /// sets the server and starts the receiver thread.</summary>
        public void Connect(string address, int port, int localPort = 0)
        {
            Arguments.Ports(address, port, 0, localPort);
            try
            {
                connected = ThreadedNative.Mem_Connect(address, port, localPort) == 1;
            }
            catch (DllNotFoundException e)
            {
                throw Library.NotFound("threaded", "Mem_Connect", e);
            }
            if (!connected)
                throw new ConnectFailedException("no endpoint on local port " + localPort);
        }

        /// <summary>Sends one data message of at most 7996 bytes.</summary>
        public void Send(byte[] data)
        {
            byte[] buffer = Arguments.Block("data", data, MaxData);
            RequireConnection("Send");
            int result = ThreadedNative.Mem_TransData(buffer, data.Length);
            if (result == -1)
                throw new SendFailedException("data message not sent");
            if (result == 0)
                throw new RefusedException("data message refused");
        }

        /// <summary>The server's result, 1 (new) or 2 (known).</summary>
        public int Register(int registration)
        {
            Arguments.Range("registration", registration, 0, 255);
            int result;
            lock (Registering)
            {
                RequireConnection("Register");
                result = ThreadedNative.Mem_Reg(registration);
            }
            if (result == -1)
                throw new NoAnswerException("no registration answer after three sends");
            if (result == 0)
                throw new RefusedException("the library was running a registration made outside this client");
            return result;
        }

        /// <summary>`length` bytes (0 to 7992) read at `address` of `area`.</summary>
        public byte[] Read(int area, uint address, int length)
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            byte[] destination = new byte[Math.Max(length, 1)];
            int result;
            lock (Reading)
            {
                RequireConnection("Read");
                result = ThreadedNative.Mem_Read(area, unchecked((int)address), length, destination);
            }
            if (result == -1)
                throw new NoAnswerException("no read answer after three sends");
            if (result == 0 && length > 0)
                throw new RefusedException("the library was running a read made outside this client");
            return Arguments.Head(destination, result);
        }

        /// <summary>Writes `data` (at most 7992 bytes); returns the server's
        /// status byte, 0 to 255 (0 is a status, not an error).</summary>
        public int Write(int area, uint address, byte[] data)
        {
            Arguments.Range("area", area, 0, 255);
            byte[] source = Arguments.Block("data", data, MaxBlock);
            int result;
            lock (Writing)
            {
                RequireConnection("Write");
                result = ThreadedNative.Mem_Write(area, source, unchecked((int)address), data.Length);
            }
            if (result == -1)
                throw new NoAnswerException("no write answer after three sends");
            return result;
        }

        /// <summary>The oldest waiting pushed message (Data only, see
        /// PushedMessage), or null when none waits. Messages that arrived
        /// before Close can still be taken after it.</summary>
        public PushedMessage Receive()
        {
            byte[] destination = new byte[ReceiveBytes];
            int count = ThreadedNative.Mem_Receive(destination);
            return count > 0 ? new PushedMessage(Arguments.Head(destination, count), null, null) : null;
        }

        /// <summary>Register on the thread pool, after the registrations
        /// queued before it.</summary>
        public Task<int> RegisterAsync(int registration)
        {
            Arguments.Range("registration", registration, 0, 255);
            return Queued(RegisterQueue, connected, "RegisterAsync", () => Register(registration));
        }

        /// <summary>Read on the thread pool, after the reads queued before it.</summary>
        public Task<byte[]> ReadAsync(int area, uint address, int length)
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            return Queued(ReadQueue, connected, "ReadAsync", () => Read(area, address, length));
        }

        /// <summary>Write on the thread pool, after the writes queued before
        /// it. `data` is copied when the call is made.</summary>
        public Task<int> WriteAsync(int area, uint address, byte[] data)
        {
            Arguments.Range("area", area, 0, 255);
            Arguments.Block("data", data, MaxBlock);
            byte[] copy = (byte[])data.Clone();
            return Queued(WriteQueue, connected, "WriteAsync", () => Write(area, address, copy));
        }

        /// <summary>Send on the thread pool. `data` is copied when the call is
        /// made.</summary>
        public Task SendAsync(byte[] data)
        {
            Arguments.Block("data", data, MaxData);
            byte[] copy = (byte[])data.Clone();
            return Queued(OtherQueue, connected, "SendAsync", () => { Send(copy); return true; });
        }

        /// <summary>The next pushed message, as soon as one waits.</summary>
        public Task<PushedMessage> ReceiveAsync(CancellationToken cancellation = default(CancellationToken))
        {
            return Polled(OtherQueue, Receive, () => connected, cancellation);
        }

        /// <summary>Stops the receiver thread and closes the endpoint; later
        /// calls throw NotConnectedException until the next Connect. Call it
        /// (or Dispose) before the program ends. Where the library cannot be
        /// loaded nothing is open, and Close does nothing: the error the host
        /// sees stays the first call's (a Connect in a using block's
        /// Dispose).</summary>
        public void Close()
        {
            connected = false;
            try
            {
                ThreadedNative.Mem_Close();
            }
            catch (DllNotFoundException)
            {
            }
        }

        public void Dispose()
        {
            Close();
        }
    }

    // ---- src/DirectClient.cs
    // The client of the direct build.

    /// <summary>The direct build. Each call runs on the caller's thread, and
    /// registrations, reads and writes wait up to about one second for the
    /// first datagram. The library's state is unguarded, so the direct
    /// clients let one call in at a time, for the whole process; others wait
    /// their turn. The ...Async methods queue the call and return at once; it
    /// runs on the thread pool.</summary>
    public sealed class DirectClient : Client, IDisposable
    {
        public const int MaxData = 7997;
        public const int ReceiveBytes = 7997;

        // One lock and one queue for every instance: the library's state is
        // process-wide.
        static readonly object OneAtATime = new object();
        static readonly CallQueue Calls = new CallQueue();
        static volatile bool connected;

        /// <summary>On Windows, finds and loads the direct build's tavrix.dll
        /// (see Library) unless one is loaded already.</summary>
        public DirectClient()
        {
            Library.Require("direct");
        }

        /// <summary>Windows: loads the direct build's tavrix.dll from `path`
        /// (the file or its folder; Library.Load) first. Elsewhere
        /// PlatformNotSupportedException: Mono finds the library itself.</summary>
        public DirectClient(string path)
        {
            Library.Load("direct", path);
        }

        /// <summary>True from a successful Connect until Close, for every
        /// DirectClient.</summary>
        public bool Connected
        {
            get { return connected; }
        }

        static void RequireConnection(string call)
        {
            if (!connected)
                throw NotConnected(call);
        }

        public void Connect(string address, int port, int localPort = 0)
        {
            Arguments.Ports(address, port, 0, localPort);
            lock (OneAtATime)
            {
                try
                {
                    connected = DirectNative.Mem_Connect(address, port, localPort) == 1;
                }
                catch (DllNotFoundException e)
                {
                    throw Library.NotFound("direct", "Mem_Connect", e);
                }
            }
            if (!connected)
                throw new ConnectFailedException("no endpoint on local port " + localPort);
        }

        /// <summary>Sends one data message of at most 7997 bytes.</summary>
        public void Send(byte[] data)
        {
            byte[] buffer = Arguments.Block("data", data, MaxData);
            int result;
            lock (OneAtATime)
            {
                RequireConnection("Send");
                result = DirectNative.Mem_TransData(buffer, data.Length);
            }
            if (result == -1)
                throw new SendFailedException("data message not sent");
            if (result == 0)
                throw new RefusedException("data message refused");
        }

        /// <summary>1 or 2; NoAnswerException for no answer or any other.</summary>
        public int Register(int registration)
        {
            Arguments.Range("registration", registration, 0, 255);
            int result;
            lock (OneAtATime)
            {
                RequireConnection("Register");
                result = DirectNative.Mem_Reg(registration);
            }
            if (result == -1)
                throw new NoAnswerException("no registration answer of 1 or 2 within about one second");
            return result;
        }

        /// <summary>The data of the first datagram that arrives: as many bytes
        /// as its answer states, at most `length`.</summary>
        public byte[] Read(int area, uint address, int length)
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            byte[] destination = new byte[Math.Max(length, 1)];
            int result;
            lock (OneAtATime)
            {
                RequireConnection("Read");
                result = DirectNative.Mem_Read(area, unchecked((int)address), length, destination);
            }
            if (result == -1)
                throw new NoAnswerException("no read answer within about one second");
            return Arguments.Head(destination, Math.Min(result, length));
        }

        /// <summary>The status byte of the first datagram that arrives, 0 to 255.</summary>
        public int Write(int area, uint address, byte[] data)
        {
            Arguments.Range("area", area, 0, 255);
            byte[] source = Arguments.Block("data", data, MaxBlock);
            int result;
            lock (OneAtATime)
            {
                RequireConnection("Write");
                result = DirectNative.Mem_Write(area, source, unchecked((int)address), data.Length);
            }
            if (result == -1)
                throw new NoAnswerException("no write answer within about one second");
            return result;
        }

        /// <summary>One look for a pushed message, without waiting: null when
        /// none was taken (also for one without data, which the library
        /// reports as 0 bytes).</summary>
        public PushedMessage Receive()
        {
            byte area = 0;
            uint address = 0;
            byte[] destination = new byte[ReceiveBytes];
            int count;
            lock (OneAtATime) count = DirectNative.Mem_Receive(ref area, ref address, destination);
            return count > 0 ? new PushedMessage(Arguments.Head(destination, count), area, address) : null;
        }

        public Task<int> RegisterAsync(int registration)
        {
            Arguments.Range("registration", registration, 0, 255);
            return Queued(Calls, connected, "RegisterAsync", () => Register(registration));
        }

        public Task<byte[]> ReadAsync(int area, uint address, int length)
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            return Queued(Calls, connected, "ReadAsync", () => Read(area, address, length));
        }

        /// <summary>`data` is copied when the call is made.</summary>
        public Task<int> WriteAsync(int area, uint address, byte[] data)
        {
            Arguments.Range("area", area, 0, 255);
            Arguments.Block("data", data, MaxBlock);
            byte[] copy = (byte[])data.Clone();
            return Queued(Calls, connected, "WriteAsync", () => Write(area, address, copy));
        }

        /// <summary>`data` is copied when the call is made.</summary>
        public Task SendAsync(byte[] data)
        {
            Arguments.Block("data", data, MaxData);
            byte[] copy = (byte[])data.Clone();
            return Queued(Calls, connected, "SendAsync", () => { Send(copy); return true; });
        }

        /// <summary>The next pushed message, as soon as one is taken.</summary>
        public Task<PushedMessage> ReceiveAsync(CancellationToken cancellation = default(CancellationToken))
        {
            return Polled(Calls, Receive, () => connected, cancellation);
        }

        /// <summary>Ends the clients' connection: later calls throw
        /// NotConnectedException until the next Connect. The direct build has
        /// no call that closes its endpoint; it stays open until the next
        /// Connect or the process ends.</summary>
        public void Close()
        {
            lock (OneAtATime)
                connected = false;
        }

        public void Dispose()
        {
            Close();
        }
    }

    // ---- src/SessionValues.cs
    // What a session hands over: its results' names, pushed messages, the link.

    public enum PushedKind { Write = 1, Data = 2 }

    /// <summary>TAVRIX_LINK_NOTHING_HEARD, _ANSWERING and _NOT_ANSWERING
    /// (bindings/results.json).</summary>
    public enum LinkState { NothingHeard = 0, Answering = 1, NotAnswering = 2 }

    /// <summary>The session build's results, the header's TAVRIX_ names
    /// (bindings/results.json; Session.ErrorOf gives each one's
    /// exception).</summary>
    public static class SessionResult
    {
        public const int Timeout = -1;
        public const int Busy = -2;
        public const int BadArgument = -3;
        public const int Closed = -4;
        public const int SocketFailed = -5;
        public const int NothingWaiting = -6;
        public const int NoResources = -7;
        public const int Cancelled = -8;
    }

    /// <summary>A message the server pushed to a session, with its kind kept:
    /// Write (another client's write, with its Area and Address) or Data
    /// (Area and Address 0). Data is the payload, no header bytes; Dropped
    /// the messages a full queue dropped before it.</summary>
    public sealed class SessionMessage
    {
        public readonly PushedKind Kind;
        public readonly int Area;
        public readonly uint Address;
        public readonly byte[] Data;
        public readonly int Dropped;

        public SessionMessage(PushedKind kind, int area, uint address, byte[] data, int dropped)
        {
            Kind = kind;
            Area = area;
            Address = address;
            Data = data;
            Dropped = dropped;
        }

        public override string ToString()
        {
            return Kind == PushedKind.Write
                ? string.Format("write, area {0}, address 0x{1:X8}, {2} bytes", Area, Address, Data.Length)
                : string.Format("data, {0} bytes", Data.Length);
        }
    }

    /// <summary>The link as a session has heard it. MsSinceHeard is null
    /// before anything was heard; Dropped, Refused and Unmatched count since
    /// the session opened, and so do (each stopping at 2147483647) what its
    /// requests met: Sent (sends the system took), Resent (of those, sends
    /// after a request's first), AnsweredFirst (requests answered at their
    /// first send), AnsweredAfterResend, TimedOut (requests that ended with
    /// NoAnswerException). The round trip in microseconds, measured only from
    /// answers to requests sent once, null until one is: RoundTripUs (the
    /// last), SmoothedRoundTripUs, LeastRoundTripUs.</summary>
    public sealed class SessionLink
    {
        public LinkState State;
        public int? MsSinceHeard;
        public int TimeoutsInARow;
        public int Dropped;
        public int Refused;
        public int Unmatched;
        public int Sent;
        public int Resent;
        public int AnsweredFirst;
        public int AnsweredAfterResend;
        public int TimedOut;
        public int? RoundTripUs;
        public int? SmoothedRoundTripUs;
        public int? LeastRoundTripUs;
    }

    // ---- src/Session.cs
    // A session of the session build: opening, closing, the results' exceptions
    // and the blocking calls.

    /// <summary>One session of the session build: its own server, socket,
    /// time limits, queue and link state; any number at once. Any thread may
    /// call, and calls of one session may overlap (the library matches each
    /// answer to its call). The blocking calls wait in the library on the
    /// caller's thread. The ...Async methods start the request in the library
    /// and return at once; no thread waits for it, and the task completes on
    /// the thread pool when the library hands over its completion (never on
    /// the library's callback thread). A call's time limit bounds it, also
    /// the wait of an ...Async call for a place in the window. Results:
    /// TAVRIX_TIMEOUT NoAnswerException, TAVRIX_BUSY BusyException,
    /// TAVRIX_CLOSED ClosedException, TAVRIX_SOCKET_FAILED
    /// SendFailedException (ConnectFailedException when opening),
    /// TAVRIX_NO_RESOURCES ConnectFailedException, TAVRIX_CANCELLED
    /// OperationCanceledException, nothing waiting null; arguments are
    /// checked first (the ArgumentException family).</summary>
    public sealed partial class Session : IDisposable
    {
        public const int MaxBlock = 7992;
        public const int MaxData = 7997;
        public const int MaxTimeLimit = int.MaxValue;
        public const int MaxWindow = 256;
        public const int MaxBatch = 65536;

        int handle;

        // The limit of a call given 0: the sum of the waits after its sends.
        readonly int defaultLimitMs;
        const int LongestWaitMs = 600000;

        /// <summary>Opens a session with the server at `address` and `port`
        /// (1 to 65535), on `localPort` (0: the system chooses; LocalPort
        /// tells). `options` null takes every default. Windows: `path` names
        /// tavrix-session.dll or its folder (Library.Load("session", path));
        /// without it the usual places are searched.</summary>
        public Session(string address, int port, int localPort = 0, TavrixOptions? options = null, string path = null)
        {
            Arguments.SessionPorts(address, port, localPort);
            TavrixOptions record = options ?? new TavrixOptions();
            record.Size = Marshal.SizeOf(typeof(TavrixOptions));
            if (path != null)
                Library.Load("session", path);
            else
                Library.Require("session");
            // The log's level looked at again, so that this open is logged
            // as the listeners now want.
            ProcessLog.Follow(true);
            int result;
            try
            {
                result = Open(address, port, localPort, ref record);
            }
            catch (DllNotFoundException e)
            {
                throw Library.NotFound("session", "Tavrix_Open", e);
            }
            if (result < 0)
            {
                string failed = "Tavrix_Open: " + Text(result) + " (local port " + localPort + ")";
                throw ErrorOf(result, failed, true) ?? new TavrixException(failed, result);
            }
            handle = result;
            Opened(result);
            defaultLimitMs = DefaultLimit(record);
        }

        // A method of its own, compiled at its first call: under Mono a
        // method's calls into the library are looked up as it is compiled,
        // and the constructor is compiled before Library.Require has mapped
        // the package's library.
        [MethodImpl(MethodImplOptions.NoInlining)]
        static int Open(string address, int port, int localPort, ref TavrixOptions record)
        {
            return SessionNative.Tavrix_Open(address, port, localPort, ref record);
        }

        /// <summary>WaitMs * Sends, or with DoubleWaits the sum of the
        /// doubling waits (each at most 600 s).</summary>
        static int DefaultLimit(TavrixOptions options)
        {
            long waitMs = options.WaitMs > 0 ? options.WaitMs : 1000;
            int sends = options.Sends > 0 ? options.Sends : 3;
            if (options.DoubleWaits == 0)
                return (int)(waitMs * sends);
            long total = 0;
            for (int send = 0; send < sends; send++, waitMs = Math.Min(waitMs * 2, LongestWaitMs))
                total += waitMs;
            return (int)Math.Min(total, int.MaxValue);
        }

        /// <summary>The handle the library gave; 0 once closed here. The
        /// session's callback and its started requests are the kit's: a host
        /// that sets a callback or starts requests on the handle itself takes
        /// them from the ...Async calls.</summary>
        public int Handle
        {
            get { return handle; }
        }

        public static string Text(int result)
        {
            return Marshal.PtrToStringAnsi(SessionNative.Tavrix_ResultText(result));
        }

        static int Checked(string call, int result)
        {
            if (result >= 0)
                return result;
            throw Failure(call, result);
        }

        /// <summary>The exception of `call` ending with the negative `result`.</summary>
        static Exception Failure(string call, int result, CancellationToken cancellation = default(CancellationToken))
        {
            string message = call + ": " + Text(result);
            return ErrorOf(result, message, false, cancellation) ?? new TavrixException(message, result);
        }

        /// <summary>The exception of a negative result, carrying it as
        /// Result; `opening`: from Tavrix_Open; `cancellation`: the token a
        /// cancelled request was started with. The same table as
        /// bindings/results.json, compared with it by
        /// bindings/check_declarations.py session.</summary>
        static Exception ErrorOf(int result, string message, bool opening,
            CancellationToken cancellation = default(CancellationToken))
        {
            switch (result)
            {
                case SessionResult.Timeout: return new NoAnswerException(message, result);
                case SessionResult.Busy: return new BusyException(message, result);
                case SessionResult.BadArgument: return new BadArgumentException(message, opening ? "options" : null, result);
                case SessionResult.Closed: return new ClosedException(message, result);
                case SessionResult.SocketFailed: return opening ? (Exception)new ConnectFailedException(message, result) : new SendFailedException(message, result);
                case SessionResult.NothingWaiting: return null;
                case SessionResult.NoResources: return new ConnectFailedException(message, result);
                case SessionResult.Cancelled: return new OperationCanceledException(message, cancellation);
                default: return new TavrixException(message, result);
            }
        }

        static void CheckLimit(int timeLimitMs)
        {
            Arguments.Range("timeLimitMs", timeLimitMs, 0, MaxTimeLimit);
        }

        /// <summary>The local port, 1 to 65535.</summary>
        public int LocalPort
        {
            get { return Checked("Tavrix_LocalPort", SessionNative.Tavrix_LocalPort(handle)); }
        }

        /// <summary>True once closed, here or by another thread.</summary>
        public bool IsClosed
        {
            get { return handle == 0 || SessionNative.Tavrix_LocalPort(handle) < 0; }
        }

        /// <summary>The server's result, 1 (new) or 2 (known). `timeLimitMs`
        /// 0 takes the session's default (WaitMs * Sends; with DoubleWaits
        /// the sum of the doubling waits).</summary>
        public int Register(int registration, int timeLimitMs = 0)
        {
            Arguments.Range("registration", registration, 0, 255);
            CheckLimit(timeLimitMs);
            try
            {
                return Checked("Tavrix_Register", SessionNative.Tavrix_Register(handle, registration, timeLimitMs));
            }
            finally
            {
                PlaceFreed();
            }
        }

        /// <summary>`length` bytes (0 to 7992) read at `address` of `area`.</summary>
        public byte[] Read(int area, uint address, int length, int timeLimitMs = 0)
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            CheckLimit(timeLimitMs);
            byte[] destination = new byte[Math.Max(length, 1)];
            try
            {
                int result = Checked("Tavrix_Read",
                    SessionNative.Tavrix_Read(handle, area, address, length, destination, timeLimitMs));
                return Arguments.Head(destination, result);
            }
            finally
            {
                PlaceFreed();
            }
        }

        /// <summary>Writes `data` (at most 7992 bytes); the server's status
        /// byte, 0 to 255.</summary>
        public int Write(int area, uint address, byte[] data, int timeLimitMs = 0)
        {
            Arguments.Range("area", area, 0, 255);
            byte[] buffer = Arguments.Block("data", data, MaxBlock);
            CheckLimit(timeLimitMs);
            try
            {
                return Checked("Tavrix_Write",
                    SessionNative.Tavrix_Write(handle, area, address, data.Length, buffer, timeLimitMs));
            }
            finally
            {
                PlaceFreed();
            }
        }

        /// <summary>Sends one data message of at most 7997 bytes, once.</summary>
        public void Send(byte[] data)
        {
            byte[] buffer = Arguments.Block("data", data, MaxData);
            Checked("Tavrix_Send", SessionNative.Tavrix_Send(handle, buffer, data.Length));
        }

        /// <summary>The oldest pushed message, or null when none came within
        /// `waitMs` (0: none waits now).</summary>
        public SessionMessage Receive(int waitMs = 0)
        {
            Arguments.Range("waitMs", waitMs, 0, int.MaxValue);
            byte[] buffer = new byte[MaxData];
            int result;
            SessionMessage message = Take(handle, buffer, waitMs, out result);
            if (message != null || result == SessionResult.NothingWaiting || (result == SessionResult.Timeout && waitMs > 0))
                return message;
            throw Failure("Tavrix_Receive", result);
        }

        /// <summary>The oldest pushed message into `buffer` (7997 bytes), or
        /// null with the library's result.</summary>
        static SessionMessage Take(int session, byte[] buffer, int waitMs, out int result)
        {
            var record = new TavrixPushed { Size = Marshal.SizeOf(typeof(TavrixPushed)) };
            result = SessionNative.Tavrix_Receive(session, ref record, buffer, buffer.Length, waitMs);
            if (result < 0)
                return null;
            return new SessionMessage((PushedKind)record.Kind, record.Area, record.Address,
                Arguments.Head(buffer, result), record.Dropped);
        }

        /// <summary>The link as the session has heard it; marks its change
        /// seen (the wait handle stays signalled until then).</summary>
        public SessionLink Link()
        {
            // The round trips stay unmeasured where a library fills less.
            var record = new TavrixLink
            {
                Size = Marshal.SizeOf(typeof(TavrixLink)),
                RoundTripUs = -1,
                SmoothedRoundTripUs = -1,
                LeastRoundTripUs = -1,
            };
            Checked("Tavrix_Link", SessionNative.Tavrix_Link(handle, ref record));
            return new SessionLink
            {
                State = (LinkState)record.State,
                MsSinceHeard = record.MsSinceHeard >= 0 ? record.MsSinceHeard : (int?)null,
                TimeoutsInARow = record.TimeoutsInARow,
                Dropped = record.Dropped,
                Refused = record.Refused,
                Unmatched = record.Unmatched,
                Sent = record.Sent,
                Resent = record.Resent,
                AnsweredFirst = record.AnsweredFirst,
                AnsweredAfterResend = record.AnsweredAfterResend,
                TimedOut = record.TimedOut,
                RoundTripUs = Measured(record.RoundTripUs),
                SmoothedRoundTripUs = Measured(record.SmoothedRoundTripUs),
                LeastRoundTripUs = Measured(record.LeastRoundTripUs),
            };
        }

        static int? Measured(int microseconds)
        {
            return microseconds >= 0 ? microseconds : (int?)null;
        }

        /// <summary>Signalled while a pushed message waits, a link change is
        /// unseen or a started request's completion waits: a file descriptor
        /// on Linux, an event HANDLE on Windows (never reset or close it).
        /// Valid until Close.</summary>
        public IntPtr WaitHandle
        {
            get
            {
                IntPtr value;
                Checked("Tavrix_WaitHandle", SessionNative.Tavrix_WaitHandle(handle, out value));
                return value;
            }
        }

        /// <summary>Closes the session: calls waiting in it, in any thread,
        /// end with ClosedException at once, and so does every task of it
        /// not yet done (a request cancelled but not yet ended with
        /// OperationCanceledException); queued messages are lost. Closing
        /// again does nothing.</summary>
        public void Close()
        {
            int closing = Interlocked.Exchange(ref handle, 0);
            if (closing == 0)
                return;
            SessionNative.Tavrix_Close(closing);
            Forget(closing);
            // The library hands over nothing more and touches no buffer now.
            var endings = new List<Action>();
            Timer stopped;
            lock (gate)
            {
                EndEverything(endings);
                stopped = TakeTimer();
            }
            if (stopped != null)
                stopped.Dispose();
            ForgetCallback();
            Hand(endings);
        }

        public void Dispose()
        {
            Close();
        }
    }

    // ---- src/Handover.cs
    // The way task endings leave the library's callback thread for the thread
    // pool: through a thread of the kit's own.

    /// <summary>One background thread for the process, started from a
    /// host's thread before the first callback can run, queues to the thread
    /// pool what the callback thread posts. The callback thread itself
    /// starts no thread and queues no pool work: under Mono, a process whose
    /// foreign thread did so hangs at its exit.</summary>
    internal static class Handover
    {
        static readonly object gate = new object();
        static readonly Queue<List<Action>> posted = new Queue<List<Action>>();
        static Thread thread;

        public static void Start()
        {
            lock (gate)
            {
                if (thread != null)
                    return;
                thread = new Thread(Run) { IsBackground = true, Name = "tavrix handover" };
                thread.Start();
            }
        }

        public static void Post(List<Action> endings)
        {
            if (endings.Count == 0)
                return;
            lock (gate)
            {
                posted.Enqueue(endings);
                Monitor.Pulse(gate);
            }
        }

        /// <summary>Runs `endings` on the thread pool; from any thread but
        /// the library's.</summary>
        public static void ToPool(List<Action> endings)
        {
            if (endings.Count == 0)
                return;
            ThreadPool.QueueUserWorkItem(state =>
            {
                foreach (Action ending in (List<Action>)state)
                    ending();
            }, endings);
        }

        // Runs as long as the process: a background thread, it never holds
        // the process up.
        static void Run()
        {
            while (true)
            {
                List<Action> endings;
                lock (gate)
                {
                    while (posted.Count == 0)
                        Monitor.Wait(gate);
                    endings = posted.Dequeue();
                }
                ToPool(endings);
            }
        }
    }

    // ---- src/RuntimeSignals.cs
    // Mono on Linux and the session build's callback thread: the signals the
    // runtime stops and restarts its threads with, let through on that thread.

    /// <summary>Mono stops every thread that has run managed code with a
    /// signal before it collects, and waits until each has stopped. The
    /// library's callback thread blocks every signal, so once it has run the
    /// kit's callback, the next collection would wait for it for good (the
    /// process hangs). The callback lets the runtime's signals through on its
    /// thread before anything else: the realtime signals, SIGPWR and SIGXCPU,
    /// which Mono takes its own from; the host's other signals stay blocked
    /// there. Nothing to do on Windows, nor outside Mono.</summary>
    internal static class RuntimeSignals
    {
        [DllImport("libc", EntryPoint = "pthread_sigmask")]
        static extern int pthread_sigmask(int how, byte[] set, IntPtr old);

        [DllImport("libc", EntryPoint = "__libc_current_sigrtmin")]
        static extern int CurrentRealtimeMin();

        [DllImport("libc", EntryPoint = "__libc_current_sigrtmax")]
        static extern int CurrentRealtimeMax();

        const int Unblock = 1;  // SIG_UNBLOCK
        const int Block = 0;    // SIG_BLOCK
        const int SignalPower = 30;
        const int SignalCpuTime = 24;

        // A sigset_t (the C library's 1024 bits), made once on a host's
        // thread; null where nothing is to be done.
        static volatile byte[] runtimeSignals;

        /// <summary>On a host's thread, before the callback is set: makes
        /// the set, and calls into the C library once, so that the callback
        /// thread neither allocates nor binds a call before the signals are
        /// through.</summary>
        public static void Prepare()
        {
            if (runtimeSignals != null || Type.GetType("Mono.Runtime") == null
                || Environment.OSVersion.Platform != PlatformID.Unix)
                return;
            var set = new byte[128];
            int low = 34, high = 64;
            try
            {
                low = CurrentRealtimeMin();
                high = CurrentRealtimeMax();
            }
            catch (EntryPointNotFoundException)
            {
            }
            for (int signal = low; signal <= high && signal <= 1024; signal++)
                Add(set, signal);
            Add(set, SignalPower);
            Add(set, SignalCpuTime);
            try
            {
                pthread_sigmask(Block, new byte[128], IntPtr.Zero); // blocks nothing
            }
            catch (DllNotFoundException)
            {
                return;
            }
            catch (EntryPointNotFoundException)
            {
                return;
            }
            runtimeSignals = set;
        }

        static void Add(byte[] set, int signal)
        {
            set[(signal - 1) / 8] |= (byte)(1 << ((signal - 1) % 8));
        }

        /// <summary>First thing on the callback thread; `here` false where it
        /// runs once on a host's thread to be compiled, which keeps its own
        /// signal mask.</summary>
        public static void LetThrough(bool here)
        {
            byte[] set = runtimeSignals;
            if (set != null && here)
                pthread_sigmask(Unblock, set, IntPtr.Zero);
        }
    }

    // ---- src/Completion.cs
    // The end of one task of a session's ...Async call, given exactly once.

    /// <summary>Task, ended once by Succeed or Fail (later calls do nothing),
    /// which also let go of the cancellation token's Registration. Given an
    /// OperationCanceledException, Fail cancels the task with that very
    /// exception, which await then throws.</summary>
    internal sealed class Completion<T>
    {
        // A method builder rather than a TaskCompletionSource, whose cancel
        // would make await throw TaskCanceledException. A mutable struct:
        // kept in this field, never copied.
        AsyncTaskMethodBuilder<T> builder = AsyncTaskMethodBuilder<T>.Create();
        int ended;
        public readonly Task<T> Task;
        public CancellationTokenRegistration Registration;

        public Completion()
        {
            Task = builder.Task;
        }

        public void Succeed(T value)
        {
            if (Interlocked.Exchange(ref ended, 1) != 0)
                return;
            Registration.Dispose();
            builder.SetResult(value);
        }

        public void Fail(Exception error)
        {
            if (Interlocked.Exchange(ref ended, 1) != 0)
                return;
            Registration.Dispose();
            builder.SetException(error);
        }
    }

    // ---- src/StartedRequest.cs
    // One request of an ...Async call of a session, from the call to its task's
    // end: how to start it, its buffer, its number in the library and its task.

    /// <summary>The fields are the session's, changed under its lock;
    /// Succeed and Fail end the task (once) and are called outside
    /// it.</summary>
    internal abstract class StartedRequest
    {
        /// <summary>Starts it: (session, buffer address, time limit) to the
        /// request number or a negative result.</summary>
        public delegate int Starter(int session, IntPtr buffer, int timeLimitMs);

        public readonly string Call;
        public readonly int TimeLimitMs;
        public readonly CancellationToken Cancellation;
        readonly Starter starter;
        protected readonly byte[] Buffer;
        GCHandle pin;

        /// <summary>The library's number once started; 0 before.</summary>
        public int Number;
        /// <summary>On the session's clock: when its time limit ends.</summary>
        public long DeadlineMs;
        /// <summary>The token fired: a request not yet started ends at once.</summary>
        public bool CancelRequested;
        /// <summary>Tavrix_Cancel returned 0: the buffer is released and the
        /// library's TAVRIX_CANCELLED completion is on its way.</summary>
        public bool CancelAccepted;
        protected StartedRequest(string call, int timeLimitMs, CancellationToken cancellation, byte[] buffer,
            Starter starter)
        {
            Call = call;
            TimeLimitMs = timeLimitMs;
            Cancellation = cancellation;
            Buffer = buffer;
            this.starter = starter;
        }

        /// <summary>Pins the buffer and starts the request; the buffer stays
        /// pinned while the library may touch it (until Release).</summary>
        public int Start(int session, int timeLimitMs)
        {
            if (Buffer != null && !pin.IsAllocated)
                pin = GCHandle.Alloc(Buffer, GCHandleType.Pinned);
            int result = starter(session, pin.IsAllocated ? pin.AddrOfPinnedObject() : IntPtr.Zero, timeLimitMs);
            if (result < 1)
                Release();
            return result;
        }

        /// <summary>The library is done with the buffer.</summary>
        public void Release()
        {
            if (pin.IsAllocated)
                pin.Free();
        }

        /// <summary>Ends the task with the library's result, 0 or more.</summary>
        public abstract void Succeed(int result);
        public abstract void Fail(Exception error);
        /// <summary>Runs `cancel` when the token fires (at once when it has).</summary>
        public abstract void Watch(Action cancel);
    }

    internal sealed class StartedRequest<T> : StartedRequest
    {
        readonly Func<byte[], int, T> valueOf;
        public readonly Completion<T> Completion = new Completion<T>();

        /// <summary>`valueOf`: the task's value from the buffer and the
        /// library's result (0 or more).</summary>
        public StartedRequest(string call, int timeLimitMs, CancellationToken cancellation, byte[] buffer,
            Starter starter, Func<byte[], int, T> valueOf)
            : base(call, timeLimitMs, cancellation, buffer, starter)
        {
            this.valueOf = valueOf;
        }

        public override void Succeed(int result)
        {
            Completion.Succeed(valueOf(Buffer, result));
        }

        public override void Fail(Exception error)
        {
            Completion.Fail(error);
        }

        public override void Watch(Action cancel)
        {
            Completion.Registration = Cancellation.Register(cancel);
        }
    }

    // ---- src/SessionStarted.cs
    // A session's ...Async requests: started in the library with Tavrix_Start*,
    // held in .NET while the window is full, and cancelled by their token.

    public sealed partial class Session
    {
        // Guards every field below and in the completions' and receivers'
        // parts. Held only over calls that return at once (Tavrix_Start*,
        // Tavrix_Cancel, Tavrix_TakeCompleted, Tavrix_Receive without a
        // wait), never over Tavrix_Close or Tavrix_SetCallback, which wait
        // for a callback that may be waiting for it; tasks end outside it.
        readonly object gate = new object();
        // By request number: started and not yet taken.
        readonly Dictionary<int, StartedRequest> started = new Dictionary<int, StartedRequest>();
        // Waiting for a place in the window, oldest first.
        readonly LinkedList<StartedRequest> waiting = new LinkedList<StartedRequest>();
        // waiting.Count, read without the lock after each blocking call.
        volatile int waitingCount;

        static readonly System.Diagnostics.Stopwatch Clock = System.Diagnostics.Stopwatch.StartNew();

        /// <summary>Register as a started request: the task completes with
        /// the server's result, 1 or 2, or fails as Register throws.
        /// Cancelling `cancellation` cancels the request (the task then
        /// throws OperationCanceledException).</summary>
        public Task<int> RegisterAsync(int registration, int timeLimitMs = 0,
            CancellationToken cancellation = default(CancellationToken))
        {
            Arguments.Range("registration", registration, 0, 255);
            CheckLimit(timeLimitMs);
            return Begin(new StartedRequest<int>("Tavrix_StartRegister", timeLimitMs, cancellation, null,
                (session, unused, limit) => SessionNative.Tavrix_StartRegister(session, registration, limit),
                (unused, result) => result));
        }

        /// <summary>Read as a started request, into a buffer of the kit's
        /// own, pinned until the library is done with it.</summary>
        public Task<byte[]> ReadAsync(int area, uint address, int length, int timeLimitMs = 0,
            CancellationToken cancellation = default(CancellationToken))
        {
            Arguments.AreaAndLength(area, length, MaxBlock);
            CheckLimit(timeLimitMs);
            return Begin(new StartedRequest<byte[]>("Tavrix_StartRead", timeLimitMs, cancellation,
                new byte[Math.Max(length, 1)],
                (session, destination, limit) =>
                    SessionNative.Tavrix_StartRead(session, area, address, length, destination, limit),
                Arguments.Head));
        }

        /// <summary>Write as a started request. `data` is copied when the
        /// call is made.</summary>
        public Task<int> WriteAsync(int area, uint address, byte[] data, int timeLimitMs = 0,
            CancellationToken cancellation = default(CancellationToken))
        {
            Arguments.Range("area", area, 0, 255);
            Arguments.Block("data", data, MaxBlock);
            CheckLimit(timeLimitMs);
            int length = data.Length;
            byte[] copy = new byte[Math.Max(length, 1)];
            Array.Copy(data, copy, length);
            return Begin(new StartedRequest<int>("Tavrix_StartWrite", timeLimitMs, cancellation, copy,
                (session, source, limit) =>
                    SessionNative.Tavrix_StartWrite(session, area, address, length, source, limit),
                (unused, result) => result));
        }

        /// <summary>Send on the thread pool (it sends once, and waits at most
        /// briefly for room in the socket's buffer). `data` is copied when
        /// the call is made.</summary>
        public Task SendAsync(byte[] data)
        {
            Arguments.Block("data", data, MaxData);
            byte[] copy = (byte[])data.Clone();
            return Task.Factory.StartNew(() => Send(copy), CancellationToken.None,
                TaskCreationOptions.DenyChildAttach, TaskScheduler.Default);
        }

        Task<T> Begin<T>(StartedRequest<T> request)
        {
            Exception setUp = CallbackSet();
            if (setUp != null)
            {
                request.Fail(setUp);
                return request.Completion.Task;
            }
            // Watched before it is placed: a token that fires meanwhile marks
            // it, and the placing below sees the mark.
            request.Watch(() => Cancel(request));
            var endings = new List<Action>();
            lock (gate)
            {
                if (request.CancelRequested)
                    endings.Add(CancelledBeforeItsTurn(request));
                else if (handle == 0)
                    endings.Add(() => request.Fail(Failure(request.Call, SessionResult.Closed)));
                else
                {
                    long limit = request.TimeLimitMs != 0 ? request.TimeLimitMs : defaultLimitMs;
                    request.DeadlineMs = Clock.ElapsedMilliseconds + limit;
                    // Behind those already waiting, so that requests start in
                    // the order they were made.
                    if (waiting.Count > 0 || !TryStart(request, request.TimeLimitMs, endings))
                        HoldForPlace(request);
                }
            }
            // These end before the caller holds the task: no continuation
            // of it can run here.
            foreach (Action ending in endings)
                ending();
            return request.Completion.Task;
        }

        void HoldForPlace(StartedRequest request)
        {
            waiting.AddLast(request);
            waitingCount = waiting.Count;
            ArmTimer();
        }

        /// <summary>Under the lock: starts `request` with `timeLimitMs`.
        /// False when the window is full (it is still to start); true when it
        /// started, or when it ended with the library's refusal (in
        /// `endings`).</summary>
        bool TryStart(StartedRequest request, int timeLimitMs, List<Action> endings)
        {
            int result = request.Start(handle, timeLimitMs);
            if (result >= 1)
            {
                request.Number = result;
                started.Add(result, request);
                return true;
            }
            if (result == SessionResult.Busy)
                return false;
            endings.Add(() => request.Fail(Failure(request.Call, result, request.Cancellation)));
            if (result == SessionResult.Closed)
                ClosedElsewhere(endings);
            return true;
        }

        /// <summary>Under the lock: starts the waiting requests, oldest first,
        /// while the window has room; those whose time limit ended first fail
        /// with BusyException, as a blocking call would. The caller sets the
        /// timer again.</summary>
        void StartWaiting(List<Action> endings)
        {
            long now = Clock.ElapsedMilliseconds;
            for (LinkedListNode<StartedRequest> node = waiting.First, next; node != null; node = next)
            {
                next = node.Next;
                StartedRequest late = node.Value;
                if (late.DeadlineMs <= now)
                {
                    waiting.Remove(node);
                    endings.Add(() => late.Fail(Failure(late.Call, SessionResult.Busy)));
                }
            }
            while (waiting.First != null && handle != 0)
            {
                StartedRequest request = waiting.First.Value;
                waiting.RemoveFirst();
                long left = Math.Max(1, Math.Min(int.MaxValue, request.DeadlineMs - now));
                if (!TryStart(request, (int)left, endings))
                {
                    waiting.AddFirst(request);
                    break;
                }
            }
            waitingCount = waiting.Count;
        }

        /// <summary>The token of `request` fired.</summary>
        void Cancel(StartedRequest request)
        {
            var endings = new List<Action>();
            lock (gate)
            {
                request.CancelRequested = true;
                StartedRequest found;
                if (request.Number != 0 && !request.CancelAccepted && handle != 0
                    && started.TryGetValue(request.Number, out found) && found == request)
                {
                    // 0: its TAVRIX_CANCELLED completion follows at once and
                    // ends the task; TAVRIX_NOTHING_WAITING: it has completed,
                    // and its own completion ends it.
                    if (SessionNative.Tavrix_Cancel(handle, request.Number) == 0)
                    {
                        request.CancelAccepted = true;
                        request.Release();
                    }
                }
                else if (waiting.Remove(request))
                {
                    waitingCount = waiting.Count;
                    ArmTimer();
                    endings.Add(CancelledBeforeItsTurn(request));
                }
            }
            Hand(endings);
        }

        static Action CancelledBeforeItsTurn(StartedRequest request)
        {
            return () => request.Fail(new OperationCanceledException(
                request.Call + ": cancelled before its turn, nothing sent", request.Cancellation));
        }

        /// <summary>After a blocking call, which held a place in the window:
        /// a request waiting for one may start now.</summary>
        void PlaceFreed()
        {
            if (waitingCount == 0)
                return;
            var endings = new List<Action>();
            lock (gate)
            {
                StartWaiting(endings);
                ArmTimer();
            }
            Hand(endings);
        }
    }

    // ---- src/SessionCompletions.cs
    // A session's completions: the library's callback takes them and hands each
    // task's end to the thread pool, and the close ends whatever is left.

    public sealed partial class Session
    {
        // Guards the callback's setting; never taken under the gate.
        readonly object callbackSetting = new object();
        volatile bool callbackSet;
        // The callback's delegate, kept from the collector while the library
        // may call it: until the session closes.
        GCHandle callbackPin;

        // Where completions are taken into, under the gate.
        readonly int[] takenNumbers = new int[MaxWindow];
        readonly int[] takenResults = new int[MaxWindow];

        // Fires at the earliest time limit of a waiting request, or soon when
        // no started request of the kit's would free a place (a blocking
        // call of another thread holds it). Made with the callback, disposed
        // with the session; never set or disposed on the library's callback
        // thread, where Mono's timers hang the process at its exit, and
        // disposed by Close on the closing thread, not on the pool: a pool
        // item still running as the process ends makes Mono abort.
        Timer timer;
        const int RetryMs = 10;

        /// <summary>Sets the session's callback once, before its first
        /// started request or ReceiveAsync; null, or the error.</summary>
        Exception CallbackSet()
        {
            if (callbackSet)
                return null;
            lock (callbackSetting)
            {
                if (callbackSet)
                    return null;
                int session = handle;
                if (session == 0)
                    return Failure("Tavrix_SetCallback", SessionResult.Closed);
                // Threads the callback's work needs start here, on a host's
                // thread (see Handover), and the callback is compiled here.
                Handover.Start();
                RuntimeSignals.Prepare();
                lock (gate)
                    timer = new Timer(state => PlaceFreed(), null, Timeout.Infinite, Timeout.Infinite);
                SessionNative.TavrixCallback callback = OnEvents;
                // Run once here, with no events, so that its code is compiled
                // before the callback thread first enters it.
                OnEvents(session, 0, IntPtr.Zero);
                GCHandle pin = GCHandle.Alloc(callback);
                // No callback of this session runs before this one is set,
                // so none can be waiting for the gate while this waits.
                int result = SessionNative.Tavrix_SetCallback(session,
                    Marshal.GetFunctionPointerForDelegate(callback), IntPtr.Zero);
                if (result < 0)
                {
                    pin.Free();
                    return Failure("Tavrix_SetCallback", result);
                }
                callbackPin = pin;
                callbackSet = true;
                return null;
            }
        }

        /// <summary>Once the library calls back no more.</summary>
        void ForgetCallback()
        {
            lock (callbackSetting)
                if (callbackPin.IsAllocated)
                    callbackPin.Free();
        }

        /// <summary>On the library's callback thread: takes what the events
        /// announce, and ends tasks on the thread pool only, so that no host
        /// code runs here.</summary>
        void OnEvents(int session, int events, IntPtr context)
        {
            RuntimeSignals.LetThrough(events != 0);
            try
            {
                var endings = new List<Action>();
                lock (gate)
                {
                    if ((events & SessionNative.EventCompleted) != 0)
                        TakeCompletions(endings);
                    if ((events & SessionNative.EventPushed) != 0)
                        DeliverPushed(endings);
                }
                Handover.Post(endings);
            }
            catch (Exception)
            {
                // An exception must not unwind into the library's thread,
                // which would end the process.
            }
        }

        /// <summary>Under the lock: takes every completion waiting, then
        /// starts what waits for the places they freed.</summary>
        void TakeCompletions(List<Action> endings)
        {
            // Each round takes up to the largest window: a second round
            // takes what completed during the first, a later event the rest.
            for (int round = 0; round < 2 && handle != 0; round++)
            {
                int taken = SessionNative.Tavrix_TakeCompleted(handle, takenNumbers, takenResults, MaxWindow, 0);
                if (taken == SessionResult.Closed)
                    ClosedElsewhere(endings);
                for (int i = 0; i < taken; i++)
                {
                    StartedRequest request;
                    if (!started.TryGetValue(takenNumbers[i], out request))
                        continue;
                    started.Remove(takenNumbers[i]);
                    request.Release();
                    endings.Add(Ending(request, takenResults[i]));
                }
                if (taken < MaxWindow)
                    break;
            }
            StartWaiting(endings);
            if (waiting.Count > 0)
                endings.Add(() => { lock (gate) ArmTimer(); });
        }

        static Action Ending(StartedRequest request, int result)
        {
            if (result >= 0)
                return () => request.Succeed(result);
            return () => request.Fail(Failure(request.Call, result, request.Cancellation));
        }

        /// <summary>Under the lock, once the library hands over nothing more
        /// and touches no buffer: every task not yet done fails with
        /// ClosedException (a request whose cancel the library accepted with
        /// OperationCanceledException).</summary>
        void EndEverything(List<Action> endings)
        {
            foreach (StartedRequest request in started.Values)
            {
                StartedRequest each = request;
                each.Release();
                int result = each.CancelAccepted ? SessionResult.Cancelled : SessionResult.Closed;
                endings.Add(() => each.Fail(Failure(each.Call, result, each.Cancellation)));
            }
            started.Clear();
            foreach (StartedRequest request in waiting)
            {
                StartedRequest each = request;
                endings.Add(() => each.Fail(Failure(each.Call, SessionResult.Closed)));
            }
            waiting.Clear();
            waitingCount = 0;
            EndReceivers(endings);
        }

        /// <summary>Under the lock: the timer, no longer the session's
        /// (null when it had none), for the caller to dispose.</summary>
        Timer TakeTimer()
        {
            Timer stopped = timer;
            timer = null;
            return stopped;
        }

        /// <summary>Under the lock: a call found the handle closed, and not
        /// by Close (which ends everything itself once the library has let
        /// go): closed through the handle itself.</summary>
        void ClosedElsewhere(List<Action> endings)
        {
            int closed = Interlocked.Exchange(ref handle, 0);
            if (closed == 0)
                return;
            Forget(closed);
            EndEverything(endings);
            Timer stopped = TakeTimer();
            if (stopped != null)
                endings.Add(() => stopped.Dispose());
            endings.Add(ForgetCallback);
        }

        /// <summary>Under the lock: the timer set for the earliest time limit
        /// of a waiting request, or stopped when none waits.</summary>
        void ArmTimer()
        {
            if (waiting.Count == 0)
            {
                if (timer != null)
                    timer.Change(Timeout.Infinite, Timeout.Infinite);
                return;
            }
            long earliest = long.MaxValue;
            foreach (StartedRequest request in waiting)
                earliest = Math.Min(earliest, request.DeadlineMs);
            long due = Math.Max(0, earliest - Clock.ElapsedMilliseconds);
            if (started.Count == 0)
                due = Math.Min(due, RetryMs);
            if (timer != null)
                timer.Change(Math.Min(due, int.MaxValue), Timeout.Infinite);
        }

        /// <summary>Ends the tasks on the thread pool, outside the lock and
        /// not on the library's callback thread.</summary>
        static void Hand(List<Action> endings)
        {
            Handover.ToPool(endings);
        }

        /// <summary>Requests under way or waiting, and receivers waiting:
        /// what a close still has to end.</summary>
        internal int Outstanding
        {
            get
            {
                lock (gate)
                    return started.Count + waiting.Count + receivers.Count;
            }
        }
    }

    // ---- src/SessionReceive.cs
    // A session's ReceiveAsync: waiting tasks, given pushed messages in turn as
    // the library's callback announces them.

    public sealed partial class Session
    {
        // Under the gate: ReceiveAsync tasks waiting for a message, oldest
        // first, and the buffer messages are taken into.
        readonly LinkedList<Completion<SessionMessage>> receivers = new LinkedList<Completion<SessionMessage>>();
        readonly byte[] pushedBuffer = new byte[MaxData];

        /// <summary>The next pushed message, as soon as one is queued (the
        /// tasks of several calls get messages in the order the calls were
        /// made); fails with ClosedException when the session closes first.
        /// Cancelling ends the wait at once with OperationCanceledException;
        /// a message taken for this call before then is still returned,
        /// never lost.</summary>
        public Task<SessionMessage> ReceiveAsync(CancellationToken cancellation = default(CancellationToken))
        {
            var receiver = new Completion<SessionMessage>();
            Exception setUp = CallbackSet();
            if (setUp != null)
            {
                receiver.Fail(setUp);
                return receiver.Task;
            }
            bool cancelled = false;
            receiver.Registration = cancellation.Register(() =>
            {
                bool removed;
                lock (gate)
                {
                    cancelled = true;
                    removed = receivers.Remove(receiver);
                }
                if (removed)
                    Hand(new List<Action> { () => receiver.Fail(ReceiveCancelled(cancellation)) });
            });
            SessionMessage message = null;
            int result = SessionResult.NothingWaiting;
            lock (gate)
            {
                if (cancelled)
                    result = SessionResult.Cancelled;
                else if (handle == 0)
                    result = SessionResult.Closed;
                else if (receivers.Count == 0)
                    message = Take(handle, pushedBuffer, 0, out result);
                if (message == null && result == SessionResult.NothingWaiting)
                    receivers.AddLast(receiver);
            }
            if (message != null)
                receiver.Succeed(message);
            else if (result == SessionResult.Cancelled)
                receiver.Fail(ReceiveCancelled(cancellation));
            else if (result != SessionResult.NothingWaiting)
                receiver.Fail(Failure("Tavrix_Receive", result));
            return receiver.Task;
        }

        static OperationCanceledException ReceiveCancelled(CancellationToken cancellation)
        {
            return new OperationCanceledException("ReceiveAsync: cancelled", cancellation);
        }

        /// <summary>Under the lock: a message for each waiting receiver, while
        /// messages wait.</summary>
        void DeliverPushed(List<Action> endings)
        {
            for (int count = receivers.Count; count > 0 && handle != 0; count--)
            {
                int result;
                SessionMessage message = Take(handle, pushedBuffer, 0, out result);
                if (message == null)
                {
                    if (result == SessionResult.Closed)
                        ClosedElsewhere(endings);
                    return;
                }
                Completion<SessionMessage> receiver = receivers.First.Value;
                receivers.RemoveFirst();
                endings.Add(() => receiver.Succeed(message));
            }
        }

        /// <summary>Under the lock: every waiting receiver fails with
        /// ClosedException.</summary>
        void EndReceivers(List<Action> endings)
        {
            foreach (Completion<SessionMessage> receiver in receivers)
            {
                Completion<SessionMessage> each = receiver;
                endings.Add(() => each.Fail(Failure("Tavrix_Receive", SessionResult.Closed)));
            }
            receivers.Clear();
        }
    }

    // ---- src/SessionBatch.cs
    // A session's batches: a list of blocks read or written by one call, spread
    // over the window, with a result per entry.

    /// <summary>One block of a ReadBatch: `Length` bytes (0 to 7992) at
    /// `Address` of `Area` (0 to 255).</summary>
    public sealed class BatchRead
    {
        public readonly int Area;
        public readonly uint Address;
        public readonly int Length;

        public BatchRead(int area, uint address, int length)
        {
            Area = area;
            Address = address;
            Length = length;
        }
    }

    /// <summary>One block of a WriteBatch: `Data` (at most 7992 bytes) at
    /// `Address` of `Area`.</summary>
    public sealed class BatchWrite
    {
        public readonly int Area;
        public readonly uint Address;
        public readonly byte[] Data;

        public BatchWrite(int area, uint address, byte[] data)
        {
            Area = area;
            Address = address;
            Data = data;
        }
    }

    /// <summary>What one entry of a batch gave: Result as its blocking call
    /// would return it (a read's length, a write's status) with Error null;
    /// or a negative Result and its exception as Error, as the blocking call
    /// would throw it (NoAnswerException, BusyException for an entry whose
    /// turn did not come within the batch's limit). Data: a read's bytes;
    /// null for a write or an entry that failed.</summary>
    public sealed class BatchEntry
    {
        public readonly int Result;
        public readonly byte[] Data;
        public readonly Exception Error;

        public BatchEntry(int result, byte[] data, Exception error)
        {
            Result = result;
            Data = data;
            Error = error;
        }

        public bool Succeeded
        {
            get { return Error == null; }
        }
    }

    public sealed partial class Session
    {
        /// <summary>Reads every block of `reads` (1 to 65536 entries) with one
        /// call, as many at once as the window takes; `timeLimitMs` (0: the
        /// session's default) bounds the whole batch. Returns an entry per
        /// block, in order. Throws, with nothing done, for a closed session
        /// or an argument out of range.</summary>
        public BatchEntry[] ReadBatch(IList<BatchRead> reads, int timeLimitMs = 0)
        {
            int count = CheckBatch(reads, "reads", timeLimitMs);
            var areas = new int[count];
            var addresses = new uint[count];
            var lengths = new int[count];
            int bytes = 0;
            for (int i = 0; i < count; i++)
            {
                BatchRead read = reads[i];
                if (read == null)
                    throw new ArgumentNullException("reads", "entry " + i + " is null");
                Arguments.Range("reads[" + i + "].Area", read.Area, 0, 255);
                Arguments.Range("reads[" + i + "].Length", read.Length, 0, MaxBlock);
                areas[i] = read.Area;
                addresses[i] = read.Address;
                lengths[i] = read.Length;
                bytes += read.Length;
            }
            byte[] buffer = new byte[Math.Max(bytes, 1)];
            var results = new int[count];
            try
            {
                Checked("Tavrix_ReadBatch", SessionNative.Tavrix_ReadBatch(handle, count, areas, addresses, lengths,
                    buffer, bytes, results, timeLimitMs));
            }
            finally
            {
                PlaceFreed();
            }
            var entries = new BatchEntry[count];
            for (int i = 0, at = 0; i < count; at += lengths[i], i++)
            {
                byte[] data = null;
                if (results[i] >= 0)
                {
                    data = new byte[results[i]];
                    Array.Copy(buffer, at, data, 0, results[i]);
                }
                entries[i] = EntryOf(results[i], data, "Tavrix_ReadBatch", i);
            }
            return entries;
        }

        /// <summary>Writes every block of `writes` (1 to 65536 entries) with
        /// one call, as ReadBatch reads; each entry's Result is the server's
        /// status byte.</summary>
        public BatchEntry[] WriteBatch(IList<BatchWrite> writes, int timeLimitMs = 0)
        {
            int count = CheckBatch(writes, "writes", timeLimitMs);
            var areas = new int[count];
            var addresses = new uint[count];
            var lengths = new int[count];
            int bytes = 0;
            for (int i = 0; i < count; i++)
            {
                BatchWrite write = writes[i];
                if (write == null)
                    throw new ArgumentNullException("writes", "entry " + i + " is null");
                Arguments.Range("writes[" + i + "].Area", write.Area, 0, 255);
                Arguments.Block("writes[" + i + "].Data", write.Data, MaxBlock);
                areas[i] = write.Area;
                addresses[i] = write.Address;
                lengths[i] = write.Data.Length;
                bytes += write.Data.Length;
            }
            byte[] buffer = new byte[Math.Max(bytes, 1)];
            for (int i = 0, at = 0; i < count; at += lengths[i], i++)
                Array.Copy(writes[i].Data, 0, buffer, at, lengths[i]);
            var results = new int[count];
            try
            {
                Checked("Tavrix_WriteBatch", SessionNative.Tavrix_WriteBatch(handle, count, areas, addresses, lengths,
                    buffer, bytes, results, timeLimitMs));
            }
            finally
            {
                PlaceFreed();
            }
            var entries = new BatchEntry[count];
            for (int i = 0; i < count; i++)
                entries[i] = EntryOf(results[i], null, "Tavrix_WriteBatch", i);
            return entries;
        }

        static int CheckBatch<T>(IList<T> entries, string name, int timeLimitMs)
        {
            if (entries == null)
                throw new ArgumentNullException(name);
            Arguments.Range(name + ".Count", entries.Count, 1, MaxBatch);
            CheckLimit(timeLimitMs);
            return entries.Count;
        }

        static BatchEntry EntryOf(int result, byte[] data, string call, int index)
        {
            return new BatchEntry(result, data, result >= 0 ? null : Failure(call + " entry " + index, result));
        }
    }

    // ---- src/SessionLog.cs
    // The session library's log for the process (Tavrix_SetLog with session 0)
    // as .NET's tracing: the "Tavrix" TraceSource and the Session.Log event.

    /// <summary>A line of the session library's log: the session it is
    /// about (its Handle), its level (Warning, Information or Verbose), what
    /// it tells of ("opened", "closed", "link", "resent", "refused",
    /// "dropped") and its text, which starts with "session" and the
    /// handle.</summary>
    public sealed class SessionLogEventArgs : EventArgs
    {
        public SessionLogEventArgs(int session, TraceEventType level, string logEvent, string text)
        {
            Session = session;
            Level = level;
            Event = logEvent;
            Text = text;
        }

        public int Session { get; private set; }
        public TraceEventType Level { get; private set; }
        public string Event { get; private set; }
        public string Text { get; private set; }

        public override string ToString()
        {
            return Text;
        }
    }

    public sealed partial class Session
    {
        /// <summary>The "Tavrix" trace source, which the library's lines
        /// are traced to, each with its TAVRIX_LOG_ event (1 opened to 6
        /// dropped) as its id. Its switch, Off unless the program's .config
        /// names another (switchValue of source "Tavrix"), chooses the lines
        /// the library formats: Verbose (or All) every line, Information all
        /// but resends and refused datagrams, Warning the server not
        /// answering, anything else none. Call RouteLog after changing the
        /// switch or the listeners.</summary>
        public static TraceSource LogSource
        {
            get { return ProcessLog.Source; }
        }

        /// <summary>Each line the trace source's switch lets through, also
        /// raised as an event with null for its sender. Handlers run one
        /// after another on a thread of the kit's own, never on the
        /// library's, in the order the library wrote the lines; what a
        /// handler throws is dropped there. A line arrives while the source
        /// has a listener or the event a handler.</summary>
        public static event EventHandler<SessionLogEventArgs> Log
        {
            add { ProcessLog.Handle(value, true); }
            remove { ProcessLog.Handle(value, false); }
        }

        /// <summary>Looks at LogSource's switch and listeners, and the Log
        /// event's handlers, and gives the library the level they want; a
        /// session that opens does so too. Returns the library's level: 0
        /// off, 1 warning, 2 info, 3 debug (SessionNative.Log...). Once the
        /// process ends, 0 and the log stays off.</summary>
        public static int RouteLog()
        {
            return ProcessLog.Follow(false);
        }

        /// <summary>Sets LogSource's switch to `level` (SourceLevels.Verbose,
        /// say), then RouteLog().</summary>
        public static int RouteLog(SourceLevels level)
        {
            ProcessLog.Source.Switch.Level = level;
            return ProcessLog.Follow(false);
        }

        /// <summary>The level the library was last given, for the tests.</summary>
        internal static int LogLevelGiven
        {
            get { return ProcessLog.Given; }
        }

        /// <summary>Lines the library handed over so far, for the tests.</summary>
        internal static long LogLinesTaken
        {
            get { return Interlocked.Read(ref ProcessLog.Taken); }
        }

        /// <summary>The process's log. The callback is one delegate, kept
        /// in a static field for the life of the process (the library holds
        /// its address). On the library's callback thread it only copies the
        /// line into a queue; a thread of the kit's own, started from a
        /// host's thread before the log is first set, raises it. Tavrix_SetLog
        /// waits for a line being handed over, which never waits for
        /// anything here, so a handler may call RouteLog. At the process's
        /// exit (and the unload of its application domain) the log is set
        /// off: no line comes into a runtime that is shutting down.</summary>
        static class ProcessLog
        {
            public static readonly TraceSource Source = new TraceSource("Tavrix", SourceLevels.Off);

            // Held while the level is chosen and given.
            static readonly object setting = new object();
            static int given;     // what the library was last asked for
            static bool quieted;  // the process ends
            static EventHandler<SessionLogEventArgs> handlers;
            static readonly SessionNative.TavrixLogCallback callback = OnLine;
            static IntPtr callbackPointer;

            // The lines on their way to the kit's thread, at most
            // MostWaiting; those beyond are counted and told with the next.
            static readonly object lineGate = new object();
            static readonly Queue<Line> lines = new Queue<Line>();
            static long leftOut;
            static bool stopping;
            static Thread deliverer;
            const int MostWaiting = 4096;
            public static long Taken;

            public static int Given
            {
                get { lock (setting) return given; }
            }

            sealed class Line
            {
                public int Session, Level, Event;
                public string Text;
                public long LeftOut;
            }

            public static void Handle(EventHandler<SessionLogEventArgs> handler, bool adding)
            {
                lock (setting)
                    handlers = adding ? handlers + handler : handlers - handler;
                Follow(true);
            }

            /// <summary>The level the listeners and handlers want now.</summary>
            static int Wanted()
            {
                if (quieted || (handlers == null && Source.Listeners.Count == 0))
                    return SessionNative.LogOff;
                SourceSwitch levels = Source.Switch;
                if (levels.ShouldTrace(TraceEventType.Verbose))
                    return SessionNative.LogDebug;
                if (levels.ShouldTrace(TraceEventType.Information))
                    return SessionNative.LogInfo;
                if (levels.ShouldTrace(TraceEventType.Warning))
                    return SessionNative.LogWarning;
                return SessionNative.LogOff;
            }

            /// <summary>Gives the library the level wanted, where it has
            /// another. `quiet` (a session opening, a handler added): a
            /// library that cannot be given it now is left as it is, and
            /// asked again the next time.</summary>
            public static int Follow(bool quiet)
            {
                lock (setting)
                {
                    int level = Wanted();
                    if (level == given)
                        return level;
                    try
                    {
                        Library.Require("session");
                        Give(level);
                    }
                    catch (DllNotFoundException e)
                    {
                        if (!quiet)
                            throw Library.NotFound("session", "Tavrix_SetLog", e);
                    }
                    catch (Exception)
                    {
                        if (!quiet)
                            throw;
                    }
                    return level;
                }
            }

            /// <summary>Under `setting`. Not inlined into Follow, which maps
            /// the library first (see Session.Open).</summary>
            [MethodImpl(MethodImplOptions.NoInlining)]
            static void Give(int level)
            {
                if (level != SessionNative.LogOff)
                    Prepare();
                int result = SessionNative.Tavrix_SetLog(0, level,
                    level != SessionNative.LogOff ? callbackPointer : IntPtr.Zero, IntPtr.Zero);
                if (result < 0)
                    throw Failure("Tavrix_SetLog", result);
                given = level;
            }

            /// <summary>Once, on a host's thread, before the library is
            /// given the callback: the kit's thread started, the callback
            /// compiled, the exit hooked.</summary>
            static void Prepare()
            {
                if (callbackPointer != IntPtr.Zero)
                    return;
                RuntimeSignals.Prepare();
                deliverer = new Thread(Deliver) { IsBackground = true, Name = "tavrix log" };
                deliverer.Start();
                OnLine(0, SessionNative.LogOff, 0, IntPtr.Zero, IntPtr.Zero);
                logGiven = true;
                HookExit();
                callbackPointer = Marshal.GetFunctionPointerForDelegate(callback);
            }

            /// <summary>On the library's callback thread: the line copied
            /// into the queue, nothing more; no exception leaves it. Level 0
            /// (never the library's): run on a host's thread to be
            /// compiled.</summary>
            static void OnLine(int session, int level, int logEvent, IntPtr text, IntPtr context)
            {
                RuntimeSignals.LetThrough(level != SessionNative.LogOff);
                try
                {
                    if (level == SessionNative.LogOff)
                        return;
                    var line = new Line
                    {
                        Session = session,
                        Level = level,
                        Event = logEvent,
                        Text = text == IntPtr.Zero ? "" : Marshal.PtrToStringAnsi(text),
                    };
                    Interlocked.Increment(ref Taken);
                    lock (lineGate)
                    {
                        if (stopping)
                            return;
                        if (lines.Count >= MostWaiting)
                        {
                            leftOut++;
                            return;
                        }
                        line.LeftOut = leftOut;
                        leftOut = 0;
                        lines.Enqueue(line);
                        Monitor.Pulse(lineGate);
                    }
                }
                catch (Exception)
                {
                    // Nothing may unwind into the library's thread, which
                    // would end the process.
                }
            }

            /// <summary>The kit's thread: raises each line. It runs as long
            /// as the process, a background thread that never holds it up;
            /// it does not end at the exit either, where Mono, stopping its
            /// threads, waits for good for one that ends meanwhile.</summary>
            static void Deliver()
            {
                while (true)
                    Raise(Next());
            }

            static Line Next()
            {
                lock (lineGate)
                {
                    while (lines.Count == 0)
                        Monitor.Wait(lineGate);
                    return lines.Dequeue();
                }
            }

            static readonly string[] EventNames = { null, "opened", "closed", "link", "resent", "refused", "dropped" };

            /// <summary>A level this kit does not know comes as the most
            /// detailed.</summary>
            static TraceEventType TypeOf(int level)
            {
                switch (level)
                {
                    case SessionNative.LogWarning: return TraceEventType.Warning;
                    case SessionNative.LogInfo: return TraceEventType.Information;
                    default: return TraceEventType.Verbose;
                }
            }

            static void Raise(Line line)
            {
                TraceEventType type = TypeOf(line.Level);
                string text = line.LeftOut > 0 ? line.Text + " (" + line.LeftOut + " lines left out before)" : line.Text;
                try
                {
                    if (!Source.Switch.ShouldTrace(type))
                        return;
                    // Compiled in: Tavrix.cs defines TRACE itself.
                    Source.TraceEvent(type, line.Event, text);
                }
                catch (Exception)
                {
                    // A listener's own failure stays with it.
                }
                EventHandler<SessionLogEventArgs> each = Volatile.Read(ref handlers);
                if (each == null)
                    return;
                string name = line.Event > 0 && line.Event < EventNames.Length
                    ? EventNames[line.Event] : line.Event.ToString();
                var args = new SessionLogEventArgs(line.Session, type, name, text);
                foreach (EventHandler<SessionLogEventArgs> handler in each.GetInvocationList())
                {
                    try
                    {
                        handler(null, args);
                    }
                    catch (Exception)
                    {
                        // Nor does a handler's stop the others or the lines.
                    }
                }
            }

            /// <summary>The process or its domain ends (AtExit): the library
            /// calls back no more, and lines still queued are not raised
            /// (the kit's thread waits for lines that do not come).</summary>
            public static void Quiet()
            {
                lock (setting)
                {
                    quieted = true;
                    try
                    {
                        if (given != SessionNative.LogOff)
                            Give(SessionNative.LogOff);
                    }
                    catch (Exception)
                    {
                        // Nothing more can be done at the exit.
                    }
                }
                lock (lineGate)
                {
                    stopping = true;
                    lines.Clear();
                }
            }
        }
    }

    // ---- src/SessionExit.cs
    // The end of the process (or of its application domain) for the session
    // build: the log set off, then the sessions still open closed.

    public sealed partial class Session
    {
        // The handles of the sessions open here.
        static readonly HashSet<int> openHandles = new HashSet<int>();
        static bool exitHooked;
        // Set once the process's log was first given a level.
        static volatile bool logGiven;

        static void Opened(int session)
        {
            lock (openHandles)
                openHandles.Add(session);
            HookExit();
        }

        static void Forget(int session)
        {
            lock (openHandles)
                openHandles.Remove(session);
        }

        /// <summary>Once: AtExit runs as the process or its domain ends.</summary>
        static void HookExit()
        {
            lock (openHandles)
            {
                if (exitHooked)
                    return;
                AppDomain.CurrentDomain.ProcessExit += AtExit;
                AppDomain.CurrentDomain.DomainUnload += AtExit;
                exitHooked = true;
            }
        }

        /// <summary>First the log off, so that no line comes into a runtime
        /// that shuts down (closing brings lines too). Then every session
        /// still open is closed in the library, which ends its threads with
        /// the last: Mono, ending, waits for each thread that ran its code,
        /// and the callback thread, once it has run a callback or a log
        /// line, would never end otherwise. Nothing is handed to the thread
        /// pool here; tasks still pending stay so.</summary>
        static void AtExit(object sender, EventArgs e)
        {
            if (logGiven)
                ProcessLog.Quiet();
            int[] open;
            lock (openHandles)
            {
                open = new int[openHandles.Count];
                openHandles.CopyTo(open);
                openHandles.Clear();
            }
            foreach (int session in open)
            {
                try
                {
                    SessionNative.Tavrix_Close(session);
                }
                catch (Exception)
                {
                    // Nothing more can be done at the exit.
                }
            }
        }
    }
}
