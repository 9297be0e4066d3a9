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
//       byte[] block = await session.ReadAsync(0, 0x100, 16, 100);  // 100 ms at most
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
// TAVRIX_PREFIX and the system's DLL search (the program's folder first).
// Mono elsewhere: DllImport finds libtavrix.so beside the program and on the
// loader's path; to name the file, map it in the program's .config file:
//   <configuration><dllmap dll="tavrix.dll" target="/opt/tavrix/lib/libtavrix.so.1"/></configuration>
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;

namespace Tavrix
{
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


    /// <summary>Finding tavrix.dll before the first call (Windows). The places
    /// tried, in order: the path given to Load (the only place, when given);
    /// TAVRIX_LIBRARY_DIR, a folder holding tavrix.dll, itself or in a folder
    /// named after the build (the zip's threaded\ and direct\); TAVRIX_PREFIX,
    /// the folder the zip was unpacked or cmake --install put the builds to
    /// (&lt;prefix&gt;\threaded\tavrix.dll, &lt;prefix&gt;\direct\tavrix.dll); the system's
    /// DLL search for tavrix.dll (the program's folder first, then PATH). A file
    /// of the other build is passed over. The first client runs this search
    /// when nothing has loaded tavrix.dll yet.</summary>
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

        static readonly object Loading = new object();
        static readonly Dictionary<string, string> loadedFrom = new Dictionary<string, string>();

        static string FileOf(string build)
        {
            return build == "session" ? SessionFileName : FileName;
        }

        static bool Windows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        static void CheckProcess()
        {
            if (IntPtr.Size != 4)
                throw new BadImageFormatException(
                    "tavrix.dll is 32-bit and this process 64-bit: build the host for x86, not AnyCPU or x64");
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
            return tried;
        }

        /// <summary>What the error of a search that found nothing says to do.</summary>
        public static string HowToFix(string build)
        {
            return "name the DLL: call Tavrix.Library.Load(\"" + build + "\", path) with the file or its "
                + "folder before the first call, or set TAVRIX_LIBRARY_DIR to the folder holding it (the zip's "
                + build + "\\ folder, or the folder above it), or TAVRIX_PREFIX to the folder the zip was "
                + "unpacked to (cmake --install --prefix), or put the build's " + FileOf(build) + " beside the program";
        }

        /// <summary>The error of a first call that found no library: the call,
        /// the runtime's own message, where the library is looked for and
        /// what to set. Windows: the places Load tries and HowToFix. Mono
        /// elsewhere: the runtime's own search, beside the program and on
        /// LD_LIBRARY_PATH, or the file mapped in the program's .config.</summary>
        internal static DllNotFoundException NotFound(string build, string call, DllNotFoundException cause)
        {
            CheckBuild(build);
            string file = build == "session" ? "libtavrix-session.so" : "libtavrix.so";
            string folder = build == "direct" ? "lib/tavrix-direct/" : "lib/";
            string how = Windows ? HowToFix(build)
                : "Mono looks for " + file + " beside the program and then in the loader's folders: put "
                    + "the folder holding the " + build + " build's " + file + " in LD_LIBRARY_PATH (an install's "
                    + folder + ", or build/linux/" + build + "/ of a source tree), or map " + FileOf(build)
                    + " to the file in the program's .config: <configuration><dllmap dll=\"" + FileOf(build)
                    + "\" target=\"<the file>\"/></configuration> (TAVRIX_LIBRARY_DIR and TAVRIX_PREFIX are read "
                    + "on Windows only)";
            return new DllNotFoundException(call + ": the " + build + " build of tavrix was not found ("
                + cause.Message + "). To fix it, " + how + ".", cause);
        }

        /// <summary>Windows: loads the build's tavrix.dll from the places above,
        /// so that every later call goes to it, and returns the file loaded.
        /// Call it before the first call; once a tavrix.dll is loaded, it only
        /// checks that it is this build. Throws DllNotFoundException when no
        /// place holds the build, listing each place tried and how to name
        /// one. Elsewhere, Mono finds the library itself (see the top of this
        /// file): PlatformNotSupportedException.</summary>
        public static string Load(string build, string path = null)
        {
            CheckBuild(build);
            if (!Windows)
                throw new PlatformNotSupportedException(
                    "Load is for Windows; with Mono map tavrix.dll to the file in the program's .config, "
                    + "or put the folder of libtavrix.so in LD_LIBRARY_PATH");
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
                foreach (string candidate in Candidates(build, path, Environment.GetEnvironmentVariable))
                {
                    if (System.IO.Path.IsPathRooted(candidate) && !System.IO.File.Exists(candidate))
                    {
                        tried.Add(candidate + " (absent)");
                        continue;
                    }
                    IntPtr module = LoadLibraryW(candidate);
                    if (module == IntPtr.Zero)
                    {
                        tried.Add(candidate + " (error " + Marshal.GetLastWin32Error() + ")");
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

        /// <summary>What a client's constructor does: Load(build) on Windows,
        /// nothing elsewhere.</summary>
        internal static void Require(string build)
        {
            if (Windows)
                Load(build);
        }

        /// <summary>Windows: loads the tavrix.dll at `path` (the file or its
        /// folder) of either build. Load(build, path) does the same and also
        /// checks the build.</summary>
        public static void Preload(string path)
        {
            if (!Windows)
                throw new PlatformNotSupportedException(
                    "Preload is for Windows; with Mono map tavrix.dll to the file in the program's .config");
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

    /// <summary>What both clients check before a call: nothing the library
    /// would refuse for its arguments reaches it.</summary>
    public abstract class Client
    {
        public const int MaxBlock = 7992;

        /// <summary>How often ReceiveAsync looks for a pushed message while none
        /// waits.</summary>
        public const int ReceivePollMilliseconds = 10;

        static readonly Regex DottedQuad = new Regex(@"^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$");

        protected static void CheckRange(string name, long value, long low, long high)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(name, value, string.Format("{0} to {1}", low, high));
        }

        protected static void CheckAddressText(string address)
        {
            Match match = address == null ? null : DottedQuad.Match(address);
            if (match == null || !match.Success)
                throw new ArgumentException("dotted-quad IPv4 text, such as 192.0.2.17", "address");
            for (int field = 1; field <= 4; field++)
                if (int.Parse(match.Groups[field].Value) > 255)
                    throw new ArgumentException("each field 0 to 255", "address");
        }

        protected static void CheckConnect(string address, int port, int localPort)
        {
            CheckAddressText(address);
            CheckRange("port", port, 0, 65535);
            CheckRange("localPort", localPort, 0, 65535);
        }

        // A buffer of at least one byte, so that a length of 0 still passes a
        // non-null pointer.
        protected static byte[] Block(string name, byte[] data, int limit)
        {
            if (data == null)
                throw new ArgumentNullException(name);
            if (data.Length > limit)
                throw new ArgumentOutOfRangeException(name, data.Length, string.Format("at most {0} bytes", limit));
            return data.Length > 0 ? data : new byte[1];
        }

        protected static void CheckBlock(int area, int length)
        {
            CheckRange("area", area, 0, 255);
            CheckRange("length", length, 0, MaxBlock);
        }

        protected static byte[] Head(byte[] buffer, int count)
        {
            byte[] head = new byte[count];
            Array.Copy(buffer, head, count);
            return head;
        }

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
        /// connected.</summary>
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
                await Task.Delay(ReceivePollMilliseconds, cancellation).ConfigureAwait(false);
            }
        }
    }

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
            CheckConnect(address, port, localPort);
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
            byte[] buffer = Block("data", data, MaxData);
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
            CheckRange("registration", registration, 0, 255);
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
            CheckBlock(area, length);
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
            return Head(destination, result);
        }

        /// <summary>Writes `data` (at most 7992 bytes); returns the server's
        /// status byte, 0 to 255 (0 is a status, not an error).</summary>
        public int Write(int area, uint address, byte[] data)
        {
            CheckRange("area", area, 0, 255);
            byte[] source = Block("data", data, MaxBlock);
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
            return count > 0 ? new PushedMessage(Head(destination, count), null, null) : null;
        }

        /// <summary>Register on the thread pool, after the registrations
        /// queued before it.</summary>
        public Task<int> RegisterAsync(int registration)
        {
            CheckRange("registration", registration, 0, 255);
            return Queued(RegisterQueue, connected, "RegisterAsync", () => Register(registration));
        }

        /// <summary>Read on the thread pool, after the reads queued before it.</summary>
        public Task<byte[]> ReadAsync(int area, uint address, int length)
        {
            CheckBlock(area, length);
            return Queued(ReadQueue, connected, "ReadAsync", () => Read(area, address, length));
        }

        /// <summary>Write on the thread pool, after the writes queued before
        /// it. `data` is copied when the call is made.</summary>
        public Task<int> WriteAsync(int area, uint address, byte[] data)
        {
            CheckRange("area", area, 0, 255);
            Block("data", data, MaxBlock);
            byte[] copy = (byte[])data.Clone();
            return Queued(WriteQueue, connected, "WriteAsync", () => Write(area, address, copy));
        }

        /// <summary>Send on the thread pool. `data` is copied when the call is
        /// made.</summary>
        public Task SendAsync(byte[] data)
        {
            Block("data", data, MaxData);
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
            CheckConnect(address, port, localPort);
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
            byte[] buffer = Block("data", data, MaxData);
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
            CheckRange("registration", registration, 0, 255);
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
            CheckBlock(area, length);
            byte[] destination = new byte[Math.Max(length, 1)];
            int result;
            lock (OneAtATime)
            {
                RequireConnection("Read");
                result = DirectNative.Mem_Read(area, unchecked((int)address), length, destination);
            }
            if (result == -1)
                throw new NoAnswerException("no read answer within about one second");
            return Head(destination, Math.Min(result, length));
        }

        /// <summary>The status byte of the first datagram that arrives, 0 to 255.</summary>
        public int Write(int area, uint address, byte[] data)
        {
            CheckRange("area", area, 0, 255);
            byte[] source = Block("data", data, MaxBlock);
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
            return count > 0 ? new PushedMessage(Head(destination, count), area, address) : null;
        }

        public Task<int> RegisterAsync(int registration)
        {
            CheckRange("registration", registration, 0, 255);
            return Queued(Calls, connected, "RegisterAsync", () => Register(registration));
        }

        public Task<byte[]> ReadAsync(int area, uint address, int length)
        {
            CheckBlock(area, length);
            return Queued(Calls, connected, "ReadAsync", () => Read(area, address, length));
        }

        /// <summary>`data` is copied when the call is made.</summary>
        public Task<int> WriteAsync(int area, uint address, byte[] data)
        {
            CheckRange("area", area, 0, 255);
            Block("data", data, MaxBlock);
            byte[] copy = (byte[])data.Clone();
            return Queued(Calls, connected, "WriteAsync", () => Write(area, address, copy));
        }

        /// <summary>`data` is copied when the call is made.</summary>
        public Task SendAsync(byte[] data)
        {
            Block("data", data, MaxData);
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
    /// <summary>TavrixOptions of tavrix_session.h: zero fields take the
    /// library's defaults (1000 ms per send, 3 sends, 20 messages queued, the
    /// oldest dropped, 32768 queued payload bytes, 30000-byte socket
    /// buffers). Session sets Size.</summary>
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
    }

    /// <summary>The session build's calls as exported (tavrix_session.h).
    /// Every record passes by reference with its Size set; the callback and
    /// its context pass as IntPtr (Marshal.GetFunctionPointerForDelegate of a
    /// TavrixCallback, kept alive by the host); Tavrix_ResultText's constant
    /// text is read with Marshal.PtrToStringAnsi and never freed.</summary>
    public static class SessionNative
    {
        public const string Library = "tavrix-session.dll";

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        public delegate void TavrixCallback(int session, int events, IntPtr context);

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

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Send(int session, byte[] data, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Receive(int session, ref TavrixPushed message, byte[] buffer, int capacity, int waitMs);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_WaitHandle(int session, out IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_SetCallback(int session, IntPtr callback, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern int Tavrix_Link(int session, ref TavrixLink link);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi, ExactSpelling = true)]
        public static extern IntPtr Tavrix_ResultText(int result);
    }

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
    /// the session opened.</summary>
    public sealed class SessionLink
    {
        public LinkState State;
        public int? MsSinceHeard;
        public int TimeoutsInARow;
        public int Dropped;
        public int Refused;
        public int Unmatched;
    }

    /// <summary>One session of the session build: its own server, socket,
    /// time limits, queue and link state; any number at once. Any thread may
    /// call, and calls of one session may overlap (the library matches each
    /// answer to its call). The ...Async methods return at once and run the
    /// call on a thread of their own, never the caller's; a call's time limit
    /// bounds it. Results: TAVRIX_TIMEOUT NoAnswerException, TAVRIX_BUSY
    /// BusyException, TAVRIX_CLOSED ClosedException, TAVRIX_SOCKET_FAILED
    /// SendFailedException (ConnectFailedException when opening),
    /// TAVRIX_NO_RESOURCES ConnectFailedException, nothing waiting null;
    /// arguments are checked first (the ArgumentException family).</summary>
    public sealed class Session : Client, IDisposable
    {
        public const int MaxData = 7997;
        public const int MaxTimeLimit = int.MaxValue;

        int handle;

        /// <summary>Opens a session with the server at `address` and `port`
        /// (1 to 65535), on `localPort` (0: the system chooses; LocalPort
        /// tells). `options` null takes every default. Windows: `path` names
        /// tavrix-session.dll or its folder (Library.Load("session", path));
        /// without it the usual places are searched.</summary>
        public Session(string address, int port, int localPort = 0, TavrixOptions? options = null, string path = null)
        {
            CheckAddressText(address);
            CheckRange("port", port, 1, 65535);
            CheckRange("localPort", localPort, 0, 65535);
            TavrixOptions record = options ?? new TavrixOptions();
            record.Size = Marshal.SizeOf(typeof(TavrixOptions));
            if (path != null)
                Library.Load("session", path);
            else
                Library.Require("session");
            int result;
            try
            {
                result = SessionNative.Tavrix_Open(address, port, localPort, ref record);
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
        }

        /// <summary>The handle the library gave; 0 once closed here.</summary>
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
            string message = call + ": " + Text(result);
            throw ErrorOf(result, message, false) ?? new TavrixException(message, result);
        }

        /// <summary>The exception of a negative result, carrying it as
        /// Result; `opening`: from Tavrix_Open. The same table as
        /// bindings/results.json, compared with it by
        /// bindings/check_declarations.py session.</summary>
        static Exception ErrorOf(int result, string message, bool opening)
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
                default: return new TavrixException(message, result);
            }
        }

        static void CheckLimit(int timeLimitMs)
        {
            CheckRange("timeLimitMs", timeLimitMs, 0, MaxTimeLimit);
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
        /// 0 takes the session's default (WaitMs * Sends).</summary>
        public int Register(int registration, int timeLimitMs = 0)
        {
            CheckRange("registration", registration, 0, 255);
            CheckLimit(timeLimitMs);
            return Checked("Tavrix_Register", SessionNative.Tavrix_Register(handle, registration, timeLimitMs));
        }

        /// <summary>`length` bytes (0 to 7992) read at `address` of `area`.</summary>
        public byte[] Read(int area, uint address, int length, int timeLimitMs = 0)
        {
            CheckBlock(area, length);
            CheckLimit(timeLimitMs);
            byte[] destination = new byte[Math.Max(length, 1)];
            int result = Checked("Tavrix_Read",
                SessionNative.Tavrix_Read(handle, area, address, length, destination, timeLimitMs));
            return Head(destination, result);
        }

        /// <summary>Writes `data` (at most 7992 bytes); the server's status
        /// byte, 0 to 255.</summary>
        public int Write(int area, uint address, byte[] data, int timeLimitMs = 0)
        {
            CheckRange("area", area, 0, 255);
            byte[] buffer = Block("data", data, MaxBlock);
            CheckLimit(timeLimitMs);
            return Checked("Tavrix_Write",
                SessionNative.Tavrix_Write(handle, area, address, data.Length, buffer, timeLimitMs));
        }

        /// <summary>Sends one data message of at most 7997 bytes, once.</summary>
        public void Send(byte[] data)
        {
            byte[] buffer = Block("data", data, MaxData);
            Checked("Tavrix_Send", SessionNative.Tavrix_Send(handle, buffer, data.Length));
        }

        /// <summary>The oldest pushed message, or null when none came within
        /// `waitMs` (0: none waits now).</summary>
        public SessionMessage Receive(int waitMs = 0)
        {
            CheckRange("waitMs", waitMs, 0, int.MaxValue);
            var record = new TavrixPushed { Size = Marshal.SizeOf(typeof(TavrixPushed)) };
            byte[] buffer = new byte[MaxData];
            int result = SessionNative.Tavrix_Receive(handle, ref record, buffer, buffer.Length, waitMs);
            if (result == SessionResult.NothingWaiting || (result == SessionResult.Timeout && waitMs > 0))
                return null;
            Checked("Tavrix_Receive", result);
            return new SessionMessage((PushedKind)record.Kind, record.Area, record.Address, Head(buffer, result),
                record.Dropped);
        }

        /// <summary>The link as the session has heard it; marks its change
        /// seen (the wait handle stays signalled until then).</summary>
        public SessionLink Link()
        {
            var record = new TavrixLink { Size = Marshal.SizeOf(typeof(TavrixLink)) };
            Checked("Tavrix_Link", SessionNative.Tavrix_Link(handle, ref record));
            return new SessionLink
            {
                State = (LinkState)record.State,
                MsSinceHeard = record.MsSinceHeard >= 0 ? record.MsSinceHeard : (int?)null,
                TimeoutsInARow = record.TimeoutsInARow,
                Dropped = record.Dropped,
                Refused = record.Refused,
                Unmatched = record.Unmatched,
            };
        }

        /// <summary>Signalled while a pushed message waits or a link change is
        /// unseen: a file descriptor on Linux, an event HANDLE on Windows
        /// (never reset or close it). Valid until Close.</summary>
        public IntPtr WaitHandle
        {
            get
            {
                IntPtr value;
                Checked("Tavrix_WaitHandle", SessionNative.Tavrix_WaitHandle(handle, out value));
                return value;
            }
        }

        static Task<T> OwnThread<T>(Func<T> call, CancellationToken cancellation = default(CancellationToken))
        {
            return Task.Factory.StartNew(call, cancellation,
                TaskCreationOptions.LongRunning | TaskCreationOptions.DenyChildAttach, TaskScheduler.Default);
        }

        // The arguments are checked on the caller's thread, so that a bad one
        // throws at once; the call itself runs on a thread of its own.
        public Task<int> RegisterAsync(int registration, int timeLimitMs = 0)
        {
            CheckRange("registration", registration, 0, 255);
            CheckLimit(timeLimitMs);
            return OwnThread(() => Register(registration, timeLimitMs));
        }

        public Task<byte[]> ReadAsync(int area, uint address, int length, int timeLimitMs = 0)
        {
            CheckBlock(area, length);
            CheckLimit(timeLimitMs);
            return OwnThread(() => Read(area, address, length, timeLimitMs));
        }

        /// <summary>`data` is copied when the call is made.</summary>
        public Task<int> WriteAsync(int area, uint address, byte[] data, int timeLimitMs = 0)
        {
            CheckRange("area", area, 0, 255);
            Block("data", data, MaxBlock);
            CheckLimit(timeLimitMs);
            byte[] copy = (byte[])data.Clone();
            return OwnThread(() => Write(area, address, copy, timeLimitMs));
        }

        /// <summary>`data` is copied when the call is made.</summary>
        public Task SendAsync(byte[] data)
        {
            Block("data", data, MaxData);
            byte[] copy = (byte[])data.Clone();
            return OwnThread(() => { Send(copy); return true; });
        }

        /// <summary>The next pushed message, as soon as one is queued; fails
        /// with ClosedException when the session closes first. Cancelling
        /// ends the wait within ReceiveSliceMs; a message taken meanwhile is
        /// still returned, never lost.</summary>
        public Task<SessionMessage> ReceiveAsync(CancellationToken cancellation = default(CancellationToken))
        {
            return OwnThread(() =>
            {
                while (true)
                {
                    cancellation.ThrowIfCancellationRequested();
                    SessionMessage message = Receive(ReceiveSliceMs);
                    if (message != null)
                        return message;
                }
            }, cancellation);
        }

        /// <summary>How long ReceiveAsync waits in the library before it looks
        /// at its cancellation token again.</summary>
        public const int ReceiveSliceMs = 100;

        /// <summary>Closes the session: calls waiting in it, in any thread,
        /// end with ClosedException at once; queued messages are lost.
        /// Closing again does nothing.</summary>
        public void Close()
        {
            int closing = Interlocked.Exchange(ref handle, 0);
            if (closing != 0)
                SessionNative.Tavrix_Close(closing);
        }

        public void Dispose()
        {
            Close();
        }
    }
}
