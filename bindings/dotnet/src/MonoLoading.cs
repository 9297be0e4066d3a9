// Mono off Windows: the package's library, taken when the runtime's own
// search finds none, and the file of another machine that a failed first
// call found.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;

namespace Tavrix
{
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
}
