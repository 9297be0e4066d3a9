// Where the NuGet package's native libraries lie, from the kit's own assembly.
using System;
using System.Collections.Generic;
using System.IO;

namespace Tavrix
{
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
}
