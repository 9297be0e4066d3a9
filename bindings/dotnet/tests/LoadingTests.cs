// Where the kit finds the library under Mono, after the runtime's own
// search: the NuGet package's runtimes/linux-x64/native/<build>/ beside the
// assembly or two folders above it; and the error of a file made for another
// machine, told from its header.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using Tavrix;

static class LoadingTests
{
    // Headers of the kinds a host may meet: ELF (class, byte order,
    // e_machine) and PE (optional-header magic, machine), as the loaders
    // read them; the rest of each file is zeros.
    static byte[] Elf(int bits, int machine, bool bigEndian = false)
    {
        var file = new byte[64];
        new byte[] { 0x7f, (byte)'E', (byte)'L', (byte)'F', (byte)(bits / 32), (byte)(bigEndian ? 2 : 1), 1 }
            .CopyTo(file, 0);
        file[16] = 3;   // ET_DYN
        file[bigEndian ? 19 : 18] = (byte)machine;
        file[bigEndian ? 18 : 19] = (byte)(machine >> 8);
        return file;
    }

    static byte[] Pe(int bits, int machine)
    {
        var file = new byte[512];
        file[0] = (byte)'M';
        file[1] = (byte)'Z';
        BitConverter.GetBytes(0x80).CopyTo(file, 0x3c);
        Encoding.ASCII.GetBytes("PE\0\0").CopyTo(file, 0x80);
        BitConverter.GetBytes((ushort)machine).CopyTo(file, 0x84);
        BitConverter.GetBytes((ushort)(bits == 64 ? 0xf0 : 0xe0)).CopyTo(file, 0x94);
        BitConverter.GetBytes((ushort)(bits == 64 ? 0x20b : 0x10b)).CopyTo(file, 0x98);
        return file;
    }

    static readonly byte[] ElfI386 = Elf(32, 3), ElfAArch64 = Elf(64, 183), ElfArmBig = Elf(32, 40, true);
    static readonly byte[] PeI386 = Pe(32, 0x14c), PeAmd64 = Pe(64, 0x8664), PeArm64 = Pe(64, 0xaa64);
    static readonly byte[] Text = Encoding.ASCII.GetBytes("INPUT(-ltavrix)\n");

    static string Environ(string name)
    {
        string value = Environment.GetEnvironmentVariable(name);
        Check.True(!string.IsNullOrEmpty(value), name + " set");
        return value;
    }

    static string LibraryOf(string build)
    {
        return Environ("TAVRIX_" + build.ToUpperInvariant() + "_LIBRARY");
    }

    // A folder of its own for each case, removed after it.
    static void InFolder(Action<string> body)
    {
        string folder = Path.Combine(Path.GetTempPath(), "tavrix-loading-" + Process.GetCurrentProcess().Id + "-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        try
        {
            body(folder);
        }
        finally
        {
            Directory.Delete(folder, true);
        }
    }

    static void Put(string file, byte[] bytes)
    {
        Directory.CreateDirectory(Path.GetDirectoryName(file));
        File.WriteAllBytes(file, bytes);
    }

    static string PackageFile(string root, string build)
    {
        return Path.Combine(root, "runtimes", "linux-x64", "native", build, Library.LinuxFileOf(build));
    }

    // A copy of this program at `program`, its first call of `build` run in
    // a process of its own (Mono keeps a call's failed lookup for the life of
    // the process), with LD_LIBRARY_PATH `path` (null: unset): its exit code
    // and what it printed.
    static Tuple<int, string> FirstCall(string program, string build, string path)
    {
        Directory.CreateDirectory(Path.GetDirectoryName(program));
        File.Copy(typeof(Program).Assembly.Location, program, true);
        var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
            "--debug \"" + program + "\" first-call " + build)
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
        };
        start.EnvironmentVariables.Remove("LD_LIBRARY_PATH");
        if (path != null)
            start.EnvironmentVariables["LD_LIBRARY_PATH"] = path;
        using (var child = Process.Start(start))
        {
            var errors = child.StandardError.ReadToEndAsync();
            string output = child.StandardOutput.ReadToEnd() + errors.Result;
            Check.True(child.WaitForExit(30000), "the child ends");
            return Tuple.Create(child.ExitCode, output.Trim());
        }
    }

    /// <summary>What `first-call BUILD` runs in the child: the build's first
    /// call, then "opened", or the exception's type and message.</summary>
    public static int FirstCallOf(string build)
    {
        try
        {
            if (build == "session")
            {
                using (var session = new Session("127.0.0.1", 9))
                    Check.True(session.LocalPort > 0, "a local port");
            }
            else if (build == "direct")
            {
                using (var client = new DirectClient())
                    client.Connect("127.0.0.1", 9);
            }
            else
            {
                using (var client = new ThreadedClient())
                    client.Connect("127.0.0.1", 9);
            }
            Console.WriteLine("opened");
            return 0;
        }
        catch (Exception error)
        {
            Console.WriteLine(error.GetType().Name + ": " + error.Message);
            return 3;
        }
    }

    // Each case lays out a folder and names the program's place in it and
    // LD_LIBRARY_PATH; the child opens, or fails with the exception and the
    // parts of its message given.
    sealed class Layout
    {
        public string Build;
        public Func<string, Tuple<string, string>> Make;   // folder -> program, LD_LIBRARY_PATH
        public string[] Expected;                           // null: it opens
    }

    static readonly Dictionary<string, Layout> Layouts = new Dictionary<string, Layout>
    {
        // The other legacy build's folder holds a file no process loads: the
        // build's own folder is the one taken.
        { "the package as extracted: runtimes/ two folders above lib/net45/", new Layout { Build = "threaded",
            Make = root =>
            {
                Put(PackageFile(root, "threaded"), File.ReadAllBytes(LibraryOf("threaded")));
                Put(PackageFile(root, "direct"), Text);
                return Tuple.Create(Path.Combine(root, "lib", "net45", "Host.exe"), (string)null);
            } } },
        { "the package as extracted, direct build", new Layout { Build = "direct",
            Make = root =>
            {
                Put(PackageFile(root, "threaded"), Text);
                Put(PackageFile(root, "direct"), File.ReadAllBytes(LibraryOf("direct")));
                return Tuple.Create(Path.Combine(root, "lib", "net45", "Host.exe"), (string)null);
            } } },
        { "a build's output: runtimes/ beside the assembly, session build", new Layout { Build = "session",
            Make = root =>
            {
                Put(PackageFile(root, "session"), File.ReadAllBytes(LibraryOf("session")));
                return Tuple.Create(Path.Combine(root, "Host.exe"), (string)null);
            } } },
        // The package's file is the direct build, which has no Mem_Close:
        // taken, the client's Dispose would fail.
        { "Mono's own search first: LD_LIBRARY_PATH before the package's file", new Layout { Build = "threaded",
            Make = root =>
            {
                Put(PackageFile(root, "threaded"), File.ReadAllBytes(LibraryOf("direct")));
                Put(Path.Combine(root, "path", "libtavrix.so"), File.ReadAllBytes(LibraryOf("threaded")));
                return Tuple.Create(Path.Combine(root, "Host.exe"), Path.Combine(root, "path"));
            } } },
        { "a 32-bit ELF on LD_LIBRARY_PATH", new Layout { Build = "threaded",
            Make = root =>
            {
                Put(Path.Combine(root, "path", "libtavrix.so"), ElfI386);
                return Tuple.Create(Path.Combine(root, "Host.exe"), "/nonexistent:" + Path.Combine(root, "path"));
            },
            Expected = new[] { "BadImageFormatException: Mem_Connect: ", "/path/libtavrix.so is a 32-bit Linux library (ELF, i386)",
                "a 64-bit Linux x86-64 process", "runtimes/linux-x64/native/threaded/libtavrix.so", "Linux tarball" } } },
        { "the Windows DLL in the package's Linux folder", new Layout { Build = "session",
            Make = root =>
            {
                Put(PackageFile(root, "session"), PeI386);
                return Tuple.Create(Path.Combine(root, "lib", "net45", "Host.exe"), (string)null);
            },
            Expected = new[] { "BadImageFormatException: Tavrix_Open: ", "libtavrix-session.so is a 32-bit Windows DLL (PE, i386)",
                "runtimes/linux-x64/native/session/libtavrix-session.so" } } },
        { "a 64-bit DLL mapped in the assembly's .config", new Layout { Build = "direct",
            Make = root =>
            {
                string library = Path.Combine(root, "x64", "tavrix.dll");
                Put(library, PeAmd64);
                File.WriteAllText(Path.Combine(root, "Host.exe.config"),
                    "<configuration>\n  <dllmap dll=\"tavrix.dll\" target=\"" + library + "\"/>\n</configuration>\n");
                return Tuple.Create(Path.Combine(root, "Host.exe"), (string)null);
            },
            Expected = new[] { "BadImageFormatException: Mem_Connect: ", "x64/tavrix.dll is a 64-bit Windows DLL (PE, x86-64)",
                "lib/tavrix-direct/" } } },
        { "an ARM library beside the assembly", new Layout { Build = "threaded",
            Make = root =>
            {
                Put(Path.Combine(root, "libtavrix.so"), ElfAArch64);
                return Tuple.Create(Path.Combine(root, "Host.exe"), (string)null);
            },
            Expected = new[] { "BadImageFormatException: ", "is a 64-bit Linux library (ELF, ARM64)" } } },
        { "a file that is no library", new Layout { Build = "session",
            Make = root =>
            {
                Put(Path.Combine(root, "path", "libtavrix-session.so"), Text);
                return Tuple.Create(Path.Combine(root, "Host.exe"), Path.Combine(root, "path"));
            },
            Expected = new[] { "BadImageFormatException: Tavrix_Open: ", "is not a library (neither an ELF nor a PE file)" } } },
        { "nothing anywhere: not found, naming the package's folder", new Layout { Build = "direct",
            Make = root => Tuple.Create(Path.Combine(root, "lib", "net45", "Host.exe"), (string)null),
            Expected = new[] { "DllNotFoundException: Mem_Connect: ", "runtimes/linux-x64/native/ folder",
                "direct/libtavrix.so", "Host.exe.config" } } },
    };

    // Header cases: the bytes, then what they are read as.
    static readonly Dictionary<string, Tuple<byte[], string>> Headers = new Dictionary<string, Tuple<byte[], string>>
    {
        { "ELF 32-bit i386", Tuple.Create(ElfI386, "a 32-bit Linux library (ELF, i386)") },
        { "ELF 64-bit AArch64", Tuple.Create(ElfAArch64, "a 64-bit Linux library (ELF, ARM64)") },
        { "ELF big-endian ARM", Tuple.Create(ElfArmBig, "a 32-bit Linux library (ELF, ARM)") },
        { "ELF of no class", Tuple.Create(Elf(0, 62), "not a library (neither an ELF nor a PE file)") },
        { "PE32 i386", Tuple.Create(PeI386, "a 32-bit Windows DLL (PE, i386)") },
        { "PE32+ x64", Tuple.Create(PeAmd64, "a 64-bit Windows DLL (PE, x86-64)") },
        { "PE32+ ARM64", Tuple.Create(PeArm64, "a 64-bit Windows DLL (PE, ARM64)") },
        { "MZ with its PE header past the end", Tuple.Create(PeI386.Take(0x90).ToArray(), "not a library (neither an ELF nor a PE file)") },
        { "MZ without PE", Tuple.Create(PeI386.Take(0x80).Concat(new byte[64]).ToArray(), "not a library (neither an ELF nor a PE file)") },
        { "text", Tuple.Create(Text, "not a library (neither an ELF nor a PE file)") },
        { "empty", Tuple.Create(new byte[0], "not a library (neither an ELF nor a PE file)") },
    };

    // What a process of each kind is told of a file: nothing when it fits,
    // else the parts of the message.
    static readonly LibraryFormat LinuxArm = new LibraryFormat(LibraryFormat.Elf, 64, 183);
    static readonly Tuple<string, LibraryFormat, byte[], string[]>[] Verdicts =
    {
        Tuple.Create("linux-x64 and its own", LibraryFormat.LinuxX64, Elf(64, 62), (string[])null),
        Tuple.Create("win32 and its own", LibraryFormat.Win32, PeI386, (string[])null),
        Tuple.Create("linux-x64 and the Windows DLL", LibraryFormat.LinuxX64, PeI386,
            new[] { "a 64-bit Linux x86-64 process", "runtimes/linux-x64/native/threaded/libtavrix.so" }),
        Tuple.Create("win32 and a 64-bit DLL", LibraryFormat.Win32, PeAmd64,
            new[] { "a 32-bit Windows i386 process", "loads a 32-bit Windows DLL (PE, i386) only",
                "runtimes\\win-x86\\native\\threaded\\tavrix.dll", "threaded\\tavrix.dll of the Windows zip" }),
        Tuple.Create("win32 and the Linux library", LibraryFormat.Win32, Elf(64, 62),
            new[] { "is a 64-bit Linux library (ELF, x86-64)", "runtimes\\win-x86\\native\\" }),
        Tuple.Create("win64 and the 32-bit DLL", LibraryFormat.Win64, PeI386,
            new[] { "a 64-bit Windows x86-64 process", "32-bit Windows DLLs only", "Platform target x86" }),
        Tuple.Create("ARM Linux and the x86-64 library", LinuxArm, Elf(64, 62),
            new[] { "a 64-bit Linux ARM64 process", "64-bit Linux on x86-64 and for 32-bit Windows only" }),
    };

    public static Dictionary<string, Action> Tests()
    {
        var tests = new Dictionary<string, Action>
        {
            { "headers: each read as what it is", () =>
                {
                    foreach (var header in Headers)
                        using (var stream = new MemoryStream(header.Value.Item1))
                            Check.Equal(header.Value.Item2, LibraryFormat.Of(stream).Describe(), header.Key);
                    foreach (string build in new[] { "threaded", "direct", "session" })
                        Check.True(LibraryFormat.Of(LibraryOf(build)).Same(LibraryFormat.LinuxX64), "the " + build + " build is linux-x64");
                    Check.True(LibraryFormat.ThisProcess.Same(LibraryFormat.LinuxX64), "this process is linux-x64");
                    Check.Equal(null, LibraryFormat.Of("/nonexistent/libtavrix.so"), "an absent file");
                } },
            { "headers: what each process is told of each file", () => InFolder(folder =>
                {
                    foreach (var verdict in Verdicts)
                    {
                        string file = Path.Combine(folder, "library");
                        Put(file, verdict.Item3);
                        BadImageFormatException error = LibraryFormat.Mismatch(file, "threaded",
                            verdict.Item2.Kind == LibraryFormat.Pe ? "tavrix.dll" : "libtavrix.so", verdict.Item2);
                        if (verdict.Item4 == null)
                        {
                            Check.Equal(null, error, verdict.Item1);
                            continue;
                        }
                        Check.True(error != null, verdict.Item1 + ": an error");
                        Check.Equal(file, error.FileName, verdict.Item1 + ": the file named");
                        foreach (string part in verdict.Item4)
                            Check.True(error.Message.Contains(part), verdict.Item1 + ": names " + part + ": " + error.Message);
                    }
                }) },
        };
        foreach (var layout in Layouts)
        {
            var each = layout;
            tests.Add("first call, " + each.Key, () => InFolder(root =>
            {
                Tuple<string, string> made = each.Value.Make(root);
                Tuple<int, string> result = FirstCall(made.Item1, each.Value.Build, made.Item2);
                if (each.Value.Expected == null)
                {
                    Check.Equal("0 opened", result.Item1 + " " + result.Item2, each.Key);
                    return;
                }
                Check.Equal(3, result.Item1, each.Key + ": the child's exit (" + result.Item2 + ")");
                Check.True(result.Item2.StartsWith(each.Value.Expected[0]), each.Key + ": " + result.Item2);
                foreach (string part in each.Value.Expected)
                    Check.True(result.Item2.Contains(part), each.Key + ": names " + part + ": " + result.Item2);
            }));
        }
        return tests;
    }
}
