// What machine a library file is made for, read from its header, and the
// error of a file this process cannot load.
using System;
using System.IO;

namespace Tavrix
{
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
}
