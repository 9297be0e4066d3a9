// Finding and loading the build's DLL on Windows, and the error of a first
// call that found none or a file made for another machine.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Tavrix
{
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
}
