// Drives one LegacyBridge object of the guide (its C# sample for .NET
// Framework and Mono, compiled beside this file) from standard input, one call
// a line: "METHOD PATH [JSON BODY]". Prints one line a call: "answer STATUS
// BODY", "no-proof MESSAGE", "wrong-proof MESSAGE" or "error TYPE MESSAGE".
//
//   mono check.exe PORT TOKEN_FILE
using System;
using System.IO;

public static class LegacyBridgeCheck
{
    public static int Main(string[] args)
    {
        var tokenFile = args[1];
        // The test writes the token file on one line; the add-in's rules are
        // checked with the guide's Python and the typed client.
        var bridge = new LegacyBridge(() => File.ReadAllText(tokenFile).Trim(), int.Parse(args[0]));
        string line;
        while ((line = Console.In.ReadLine()) != null)
        {
            var parts = line.Split(new[] { ' ' }, 3);
            try
            {
                var answer = bridge.Call(parts[0], parts[1], parts.Length > 2 ? parts[2] : null, 10000);
                Console.WriteLine("answer " + answer.Status + " " + answer.Text);
            }
            catch (BridgeIdentityException error)
            {
                Console.WriteLine((error.WrongProof ? "wrong-proof " : "no-proof ") + error.Message);
            }
            catch (Exception error)
            {
                Console.WriteLine("error " + error.GetType().Name + " " + error.Message.Replace('\n', ' '));
            }
            Console.Out.Flush();
        }
        return 0;
    }
}
