// A host of the NuGet package, compiled against its lib/net45/Tavrix.Net.dll
// and run where nothing else names the library: the first calls of each
// build against the reference server, the assembly's identity, and the
// error of a native file made for another machine.
//   FirstCalls.exe threaded|direct|session PORT
//   FirstCalls.exe identity VERSION
//   FirstCalls.exe wrong-machine threaded|direct|session
using System;
using System.Linq;
using System.Reflection;
using System.Runtime.Versioning;
using System.Text;
using Tavrix;

static class FirstCalls
{
    static int Fail(string what)
    {
        Console.Error.WriteLine("FirstCalls: " + what);
        return 1;
    }

    static readonly byte[] Hello = Encoding.ASCII.GetBytes("hello");

    static int Report(string build, int registration, int status, byte[] read, string more = "")
    {
        string text = Encoding.ASCII.GetString(read);
        Console.WriteLine(build + ": registration " + registration + ", write status " + status + ", read " + text + more);
        return registration >= 1 && status == 1 && text == "hello" ? 0 : Fail(build + ": not the answers expected");
    }

    // Registers, writes hello at 0x100 of area 0 and reads it back, as the
    // README's first call does.
    static int Legacy(string build, int port)
    {
        if (build == "direct")
        {
            using (var client = new DirectClient())
            {
                client.Connect("127.0.0.1", port);
                return Report(build, client.Register(1), client.Write(0, 0x100, Hello), client.Read(0, 0x100, 5));
            }
        }
        using (var client = new ThreadedClient())
        {
            client.Connect("127.0.0.1", port);
            return Report(build, client.Register(1), client.Write(0, 0x100, Hello), client.Read(0, 0x100, 5));
        }
    }

    static int Sessions(int port)
    {
        using (var session = new Session("127.0.0.1", port))
        {
            int registration = session.Register(1);
            int status = session.WriteAsync(0, 0x100, Hello).Result;
            byte[] read = session.ReadAsync(0, 0x100, 5).Result;
            LinkState state = session.Link().State;
            return state == LinkState.Answering ? Report("session", registration, status, read, ", link " + state)
                : Fail("session: the link is " + state);
        }
    }

    // The assembly the package holds: its name and version, the framework
    // of lib/net45/, and the framework's own assemblies only.
    static int Identity(string version)
    {
        Assembly kit = typeof(Session).Assembly;
        AssemblyName name = kit.GetName();
        var framework = (TargetFrameworkAttribute)kit.GetCustomAttributes(typeof(TargetFrameworkAttribute), false).SingleOrDefault();
        string[] references = kit.GetReferencedAssemblies().Select(reference => reference.Name + " " + reference.Version)
            .OrderBy(text => text).ToArray();
        Console.WriteLine(name.Name + " " + name.Version + ", " + (framework == null ? "no framework" : framework.FrameworkName)
            + ", references " + string.Join(", ", references));
        if (name.Name != "Tavrix.Net" || name.Version.ToString() != version)
            return Fail("the assembly is Tavrix.Net " + version);
        if (framework == null || framework.FrameworkName != ".NETFramework,Version=v4.5")
            return Fail("the assembly is for .NET Framework 4.5");
        if (!references.All(reference => new[] { "mscorlib 4.0.0.0", "System 4.0.0.0", "System.Core 4.0.0.0" }.Contains(reference)))
            return Fail("the assembly references .NET Framework 4's mscorlib, System and System.Core only");
        return 0;
    }

    static int WrongMachine(string build)
    {
        try
        {
            if (build == "session")
                new Session("127.0.0.1", 9).Dispose();
            else if (build == "direct")
                new DirectClient().Connect("127.0.0.1", 9);
            else
                new ThreadedClient().Connect("127.0.0.1", 9);
        }
        catch (BadImageFormatException error)
        {
            Console.WriteLine(error.Message);
            string file = build == "session" ? "libtavrix-session.so" : "libtavrix.so";
            return error.Message.Contains("is a 32-bit Windows DLL (PE, i386)")
                && error.Message.Contains("runtimes/linux-x64/native/" + build + "/" + file)
                ? 0 : Fail("the error names the file's machine and the file to install");
        }
        return Fail(build + ": no BadImageFormatException");
    }

    static int Main(string[] args)
    {
        if (args.Length == 2 && (args[0] == "threaded" || args[0] == "direct"))
            return Legacy(args[0], int.Parse(args[1]));
        if (args.Length == 2 && args[0] == "session")
            return Sessions(int.Parse(args[1]));
        if (args.Length == 2 && args[0] == "identity")
            return Identity(args[1]);
        if (args.Length == 2 && args[0] == "wrong-machine")
            return WrongMachine(args[1]);
        return Fail("usage: FirstCalls.exe threaded|direct|session PORT | identity VERSION | wrong-machine BUILD");
    }
}
