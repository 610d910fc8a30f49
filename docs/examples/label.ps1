# A label for each unit tarvik-cli provision verified, on Windows: run by --on-verified, it reads
# the event (JSON) from standard input and sends the unit's serial number and its bus address as
# ZPL to a printer shared raw (\\PC\Zebra), or appends it to a file.
#
#   tarvik-cli.exe provision 1-9,A-Z --log batch.csv --units --on-verified `
#       powershell -NoProfile -ExecutionPolicy Bypass -File label.ps1 \\localhost\Zebra
#
# An exit code other than 0 (the printer gone) makes the station ring twice and wait for Enter.
param([Parameter(Mandatory = $true)][string]$To)
$ErrorActionPreference = 'Stop'
$e = [Console]::In.ReadToEnd() | ConvertFrom-Json
# A serial number or an address holding ^ or ~ would be taken for the printer's own commands:
# every field goes through ^FH, its _, ^ and ~ as hexadecimal.
function Field([string]$text) {
    '^FH_^FD' + ($text -replace '_', '_5F' -replace '\^', '_5E' -replace '~', '_7E') + '^FS'
}
$zpl = "^XA^CI28^FO30,30^A0N,40,40$(Field $e.unit)" +
       "^FO30,90^A0N,60,60$(Field ('address ' + $e.address))" +
       "^FO30,170^BCN,80,N$(Field $e.unit)^XZ`r`n"
try {
    $bytes = [Text.Encoding]::UTF8.GetBytes($zpl)
    # (a printer's share takes the bytes as they come; a file gets them at its end)
    $stream = [IO.File]::Open($To, 'OpenOrCreate', 'Write')
    if ($stream.CanSeek) { [void]$stream.Seek(0, 'End') }
    $stream.Write($bytes, 0, $bytes.Length)
    $stream.Close()
} catch {
    [Console]::Error.WriteLine("label for $($e.unit): $_")
    exit 1
}
