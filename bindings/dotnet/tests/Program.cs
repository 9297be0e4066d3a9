// The .NET kit against the reference server, a peer that answers when the
// test says so, and the shared vectors, one build per process:
//   mono TavrixTests.exe threaded|direct|session|started|log|missing|loading [--repeat N] [--shuffle SEED] [--only TEXT]
// --repeat runs the suite N times, --shuffle in an order drawn from SEED
// (each round anew), --only the tests whose name holds TEXT.
//   mono TavrixTests.exe log-exit PORT
// is the child a test of the log suite runs: a process that ends with the
// log on and sessions open, and
//   mono TavrixTests.exe async-exit PORT
// a process that ends right after disposing a session with started
// requests, and
//   mono TavrixTests.exe first-call threaded|direct|session
// the child of the loading suite: the build's first call where its copy of
// this program lies.
// TAVRIX_SERVER names tavrix-server; TAVRIX_VECTORS bindings/vectors.json
// (its peer, vector_peer.py, lies beside it) and TAVRIX_PYTHON the Python
// that runs the peer. The library is the tavrix.dll the program's DllImport
// finds (its .config maps it to the build under test), and tavrix-session.dll
// the session build.
using System;
using System.Collections.Generic;
using System.Linq;
using Tavrix;

static class Program
{
    static readonly Dictionary<string, Func<Dictionary<string, Action>>> Suites =
        new Dictionary<string, Func<Dictionary<string, Action>>>
        {
            { "threaded", ThreadedTests.Tests },
            { "direct", DirectTests.Tests },
            { "session", SessionTests.Tests },
            { "started", () => SessionAsyncTests.Tests().Concat(SessionBatchTests.Tests())
                .ToDictionary(test => test.Key, test => test.Value) },
            { "log", SessionLogTests.Tests },
            { "missing", MissingTests.Tests },
            { "loading", LoadingTests.Tests },
        };

    static int Usage()
    {
        Console.Error.WriteLine("usage: TavrixTests.exe " + string.Join("|", Suites.Keys)
            + " [--repeat N] [--shuffle SEED] [--only TEXT]");
        return 2;
    }

    static int Main(string[] args)
    {
        if (args.Length == 1 && args[0] == "session-on-path")
        {
            using (var session = new Session("127.0.0.1", 9))
                return session.LocalPort > 0 ? 0 : 1;
        }
        if (args.Length == 2 && args[0] == "async-exit")
            return SessionAsyncTests.ExitAfterStarted(int.Parse(args[1]));
        if (args.Length == 2 && args[0] == "first-call")
            return LoadingTests.FirstCallOf(args[1]);
        if (args.Length == 2 && args[0] == "log-exit")
            return SessionLogTests.ExitWithLinesComing(int.Parse(args[1]));
        if (args.Length == 0 || !Suites.ContainsKey(args[0]) || args.Length % 2 != 1)
            return Usage();
        int repeat = 1;
        Random shuffle = null;
        string only = "";
        for (int at = 1; at < args.Length; at += 2)
        {
            int number;
            if (args[at] == "--repeat" && int.TryParse(args[at + 1], out number) && number >= 1)
                repeat = number;
            else if (args[at] == "--shuffle" && int.TryParse(args[at + 1], out number))
                shuffle = new Random(number);
            else if (args[at] == "--only")
                only = args[at + 1];
            else
                return Usage();
        }
        var tests = Suites[args[0]]().Where(test => test.Key.Contains(only)).ToList();
        if (tests.Count == 0)
        {
            Console.Error.WriteLine("no test of " + args[0] + " is named with \"" + only + "\"");
            return 2;
        }
        int failed = 0;
        for (int round = 1; round <= repeat; round++)
        {
            var order = shuffle == null ? tests : tests.OrderBy(test => shuffle.Next()).ToList();
            foreach (var test in order)
            {
                string name = repeat > 1 ? test.Key + " (round " + round + ")" : test.Key;
                try
                {
                    test.Value();
                    Console.WriteLine("ok    " + name);
                }
                catch (Exception e)
                {
                    failed++;
                    Console.WriteLine("FAIL  " + name + ": " + e);
                }
            }
        }
        return failed == 0 ? 0 : 1;
    }
}
