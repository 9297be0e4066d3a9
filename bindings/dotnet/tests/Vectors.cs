// The shared vectors (bindings/vectors.json) through one legacy client of the
// kit. C# cannot pass a value of another type than a call takes (text for
// data, a string, null or a fraction for an integer, an address outside
// uint), so such cases are left out and listed.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text.RegularExpressions;
using System.Web.Script.Serialization;
using Tavrix;

static class Vectors
{
    static readonly Dictionary<string, Type> Errors = new Dictionary<string, Type>
    {
        { "NoAnswer", typeof(NoAnswerException) },
        { "Refused", typeof(RefusedException) },
        { "NotConnected", typeof(NotConnectedException) },
        { "ConnectFailed", typeof(ConnectFailedException) },
        { "SendFailed", typeof(SendFailedException) },
        { "BadArgument", typeof(ArgumentException) },
    };

    static byte[] FromHex(string hex)
    {
        hex = Regex.Replace(hex, @"\s", "");
        return Enumerable.Range(0, hex.Length / 2).Select(i => Convert.ToByte(hex.Substring(2 * i, 2), 16)).ToArray();
    }

    static bool Int(object value, out int result)
    {
        result = 0;
        if (!(value is int))
            return false;
        result = (int)value;
        return true;
    }

    static bool Address(object value, out uint result)
    {
        result = 0;
        long number;
        if (value is int)
            number = (int)value;
        else if (value is long)
            number = (long)value;
        else
            return false;
        if (number < 0 || number > uint.MaxValue)
            return false;
        result = (uint)number;
        return true;
    }

    static bool Data(object value, out byte[] result)
    {
        result = null;
        var form = value as Dictionary<string, object>;
        if (value == null)
            return true;
        if (form == null || !form.ContainsKey("hex"))
            return false;
        result = FromHex((string)form["hex"]);
        return true;
    }

    // The call of a case, or null when C# cannot make it.
    static Func<object> Call(Client client, Dictionary<string, object> args, string call)
    {
        var threaded = client as ThreadedClient;
        var direct = client as DirectClient;
        int area, length, registration;
        uint address;
        byte[] data;
        switch (call)
        {
            case "register":
                if (!Int(args["registration"], out registration))
                    return null;
                return () => threaded != null ? threaded.Register(registration) : direct.Register(registration);
            case "read":
                if (!Int(args["area"], out area) || !Address(args["address"], out address) || !Int(args["length"], out length))
                    return null;
                return () => threaded != null ? threaded.Read(area, address, length) : direct.Read(area, address, length);
            case "write":
                if (!Int(args["area"], out area) || !Address(args["address"], out address) || !Data(args["data"], out data))
                    return null;
                return () => threaded != null ? threaded.Write(area, address, data) : direct.Write(area, address, data);
            default:
                if (!Data(args["data"], out data))
                    return null;
                return () =>
                {
                    if (threaded != null)
                        threaded.Send(data);
                    else
                        direct.Send(data);
                    return null;
                };
        }
    }

    static string Faults(Dictionary<string, object> @case, Func<object> call, Func<bool> connected, Action<byte[]> send,
        VectorPeer peer, byte[] marker, string markerWire, string build)
    {
        var faults = new List<string>();
        string error = @case.ContainsKey("error") ? (string)@case["error"] : null;
        try
        {
            object result = call();
            if (error != null)
                faults.Add("no " + error + "; returned " + result);
            else
            {
                var expected = (Dictionary<string, object>)@case["result"];
                if (expected.ContainsKey("hex") && Check.Hex((byte[])result) != Check.Hex(FromHex((string)expected["hex"])))
                    faults.Add("returned " + Check.Hex((byte[])result).Substring(0, Math.Min(32, Check.Hex((byte[])result).Length)));
                if (expected.ContainsKey("int") && !expected["int"].Equals(result))
                    faults.Add("returned " + result + ", not " + expected["int"]);
            }
        }
        catch (Exception thrown)
        {
            if (error == null || !Errors[error].IsInstanceOfType(thrown))
                faults.Add("threw " + thrown.GetType().Name + ": " + thrown.Message);
            else if (@case.ContainsKey("message") && !thrown.Message.Contains((string)@case["message"]))
                faults.Add("said \"" + thrown.Message + "\"");
        }
        if (!connected())
            return string.Join("; ", faults);
        send(marker);
        string wire = @case["wire"] == null ? null : Regex.Replace((string)@case["wire"], @"\s", "").ToLowerInvariant();
        int sends = error == "NoAnswer" && build == "threaded" ? 3 : 1;
        var want = wire == null ? new List<string>() : Enumerable.Repeat(wire, sends).ToList();
        List<string> seen = peer.ReceivedUntil(markerWire);
        if (!seen.SequenceEqual(want))
            faults.Add("the peer took [" + string.Join(", ", seen.Select(s => s.Substring(0, Math.Min(s.Length, 40)))) + "]");
        return string.Join("; ", faults);
    }

    public static void Run(string build, Client client, Action<string, int> connect, Func<bool> connected,
        Action<byte[]> send, Action close)
    {
        string path = Environment.GetEnvironmentVariable("TAVRIX_VECTORS");
        if (string.IsNullOrEmpty(path))
            throw new Exception("TAVRIX_VECTORS not set");
        var json = new JavaScriptSerializer { MaxJsonLength = int.MaxValue };
        var vectors = (Dictionary<string, object>)json.DeserializeObject(File.ReadAllText(path));
        var markerForm = (Dictionary<string, object>)vectors["marker"];
        byte[] marker = FromHex((string)markerForm["hex"]);
        string markerWire = (string)markerForm["wire"];
        var cases = ((object[])vectors["cases"]).Cast<Dictionary<string, object>>()
            .Where(c => (string)c["build"] == "both" || (string)c["build"] == build)
            .OrderBy(c => c.ContainsKey("connected") && !(bool)c["connected"] ? 0 : 1).ToList();
        var failures = new List<string>();
        var skipped = new List<string>();
        close();
        using (var peer = new VectorPeer(Path.Combine(Path.GetDirectoryName(path), "vector_peer.py")))
        {
            try
            {
                foreach (var @case in cases)
                {
                    string name = (string)@case["name"];
                    bool unconnected = @case.ContainsKey("connected") && !(bool)@case["connected"];
                    if (!unconnected && !connected())
                    {
                        connect("127.0.0.1", peer.Port);
                        send(marker);
                        if (peer.ReceivedUntil(markerWire).Count > 0)
                            failures.Add("sent before connect");
                    }
                    Func<object> call = Call(client, (Dictionary<string, object>)@case["args"], (string)@case["call"]);
                    if (call == null)
                    {
                        skipped.Add(name);
                        continue;
                    }
                    string faults = Faults(@case, call, connected, send, peer, marker, markerWire, build);
                    if (faults.Length > 0)
                        failures.Add(name + ": " + faults);
                }
            }
            finally
            {
                close();
            }
        }
        Console.WriteLine("      {0} cases run, left out (C# cannot pass them): {1}", cases.Count - skipped.Count,
                          string.Join("; ", skipped));
        if (failures.Count > 0)
            throw new Exception(string.Join("\n      ", failures));
    }
}
