// The PowerShell hook script: wraps the user's prompt so that every prompt
// reports the last command line, command end, prompt start and the folder,
// and defines pwsh, powershell, cmd and sudo so that the hooks travel into
// the shells started from it. Statements are joined with "; " so the script
// also runs as one -Command argument.
#include <array>

#include "host/shells/hooks.hpp"

namespace shells::nested {
namespace {

// The cmd prompt pieces, in cmd's own prompt codes ($e is ESC).
constexpr std::string_view cmd_prompt_prefix = "$e]133;D$e\\$e]133;A$e\\$e]9;9;$P$e\\";
constexpr std::string_view cmd_prompt_suffix = "$e]133;B$e\\";

// The prompt wrapper.
constexpr std::string_view wrapper =
    "$global:__QuorvaneOriginalPrompt = $function:prompt; "
    "$global:__QuorvaneLastHistoryId = -1; "
    "$global:__QuorvanePromptReady = $false; "
    "function global:__QuorvaneCursorRow { "
    "$raw = $Host.UI.RawUI; $pos = $raw.CursorPosition; "
    "$rect = New-Object System.Management.Automation.Host.Rectangle 0, $pos.Y, "
    "($raw.BufferSize.Width - 1), $pos.Y; "
    "$cells = $raw.GetBufferContents($rect); "
    "$text = -join @($cells | ForEach-Object { $_.Character }); "
    "return @($pos.X, $text) }; "
    "function global:prompt { "
    "$e = [char]27; $st = \"$e\\\"; "
    "$location = $ExecutionContext.SessionState.Path.CurrentLocation; "
    "$path = $location.ProviderPath; if (-not $path) { $path = \"$location\" }; "
    "$report = ''; "
    "$last = Get-History -Count 1; "
    "if (-not $global:__QuorvanePromptReady) { "
    "$global:__QuorvanePromptReady = $true; if ($last) { $global:__QuorvaneLastHistoryId = "
    "$last.Id } } "
    "elseif ($last -and $last.Id -ne $global:__QuorvaneLastHistoryId) { "
    "$global:__QuorvaneLastHistoryId = $last.Id; $report = \"$e]633;E;$($last.CommandLine)$st\" }; "
    "$break = ''; "
    "if ($report) { try { $row = __QuorvaneCursorRow; "
    "if ($row[0] -ne 0 -or ($row[1] -replace \"[ `0]\", '') -ne '') { $break = \"`r`n\" } } catch "
    "{ } }; "
    "$user = if ($global:__QuorvaneOriginalPrompt) { & $global:__QuorvaneOriginalPrompt } else { "
    "\"PS $path> \" }; "
    "\"$report$e]133;D$st$break$e]133;A$st$e]9;9;$path$st$user$e]133;B$st\" }";

// The helper functions and the wrappers of pwsh, powershell, cmd and sudo;
// "{prefix}" and "{suffix}" stand for the cmd prompt pieces.
constexpr std::array<std::string_view, 11> definitions = {
    // The first application of that name, not a function or an alias.
    "function global:__QuorvaneApp([string]$name) { "
    "Get-Command -Name $name -CommandType Application -ErrorAction SilentlyContinue | "
    "Select-Object -First 1 }",
    // Whether the arguments only start an interactive prompt.
    "function global:__QuorvanePromptOnly([object[]]$arguments, [string]$shell) { "
    "if ($shell -eq 'cmd') { foreach ($a in @($arguments)) { $t = \"$a\"; "
    "if ($t -like '/k*') { return $true }; "
    "if (-not $t.StartsWith('/') -or $t -like '/c*' -or $t -like '/r*') { return $false } }; "
    "return $true }; "
    "$known = @('nol', 'nologo', 'nop', 'noprofile', 'noe', 'noexit', 'l', 'login', 'sta', 'mta'); "
    "foreach ($a in @($arguments)) { $t = \"$a\"; "
    "if ($t.StartsWith('--')) { $n = $t.Substring(2) } "
    "elseif ($t.StartsWith('-') -or $t.StartsWith('/')) { $n = $t.Substring(1) } else { return "
    "$false }; "
    "if ($known -notcontains $n) { return $false } }; return $true }",
    // The boot command of the macro file, from the current variables.
    "function global:__QuorvaneBoot { "
    "$boot = ''; "
    "if ($env:QUORVANE_CMD_MACROS) { $boot = \"`$env:QUORVANE_CMD_MACROS='\" + "
    "$env:QUORVANE_CMD_MACROS.Replace(\"'\", \"''\") + \"'; \" }; "
    "$hook = \"$env:QUORVANE_SHELL_HOOK\".Replace(\"'\", \"''\"); "
    "$boot + \"`$env:QUORVANE_SHELL_HOOK='\" + $hook + \"'; if "
    "([System.IO.File]::Exists(`$env:QUORVANE_SHELL_HOOK)) "
    "{ Invoke-Expression ([System.IO.File]::ReadAllText(`$env:QUORVANE_SHELL_HOOK)) }\" }",
    // The macro-file arguments of cmd, when the macro file exists.
    "function global:__QuorvaneMacroArgs { "
    "if ($env:QUORVANE_CMD_MACROS -and [System.IO.File]::Exists($env:QUORVANE_CMD_MACROS)) "
    "{ @('doskey', \"/macrofile=$env:QUORVANE_CMD_MACROS\") } else { @() } }",
    // The arguments that carry the hook into a prompt-only PowerShell.
    "function global:__QuorvanePwshArgs([object[]]$arguments) { "
    "if (-not ($env:QUORVANE_SHELL_HOOK -and [System.IO.File]::Exists($env:QUORVANE_SHELL_HOOK))) "
    "{ return @() }; "
    "if (-not (__QuorvanePromptOnly $arguments 'pwsh')) { return @() }; "
    "$extra = @(); "
    "if (-not (@($arguments) | Where-Object { \"$_\" -match '^(--|-|/)(noe|noexit)$' })) { $extra "
    "+= '-NoExit' }; "
    "$extra + @('-Command', (__QuorvaneBoot)) }",
    // The cmd prompt wrapped in the prompt pieces.
    "function global:__QuorvaneCmdPrompt { "
    "$p = if ($env:PROMPT) { $env:PROMPT } else { '$P$G' }; "
    "if ($p.StartsWith('{prefix}')) { $p } else { '{prefix}' + $p + '{suffix}' } }",
    // Run an application, fed by the pipeline when piped.
    "function global:__QuorvaneInvoke($app, [object[]]$arguments, $pipeline, [bool]$piped) { "
    "if ($piped) { $pipeline | & $app @arguments } else { & $app @arguments } }",
    // pwsh and powershell carry the hook along.
    "if ((__QuorvaneApp 'pwsh') -and -not (Test-Path function:pwsh)) { function global:pwsh { "
    "$app = __QuorvaneApp 'pwsh'; $a = @($args) + @(__QuorvanePwshArgs $args); "
    "__QuorvaneInvoke $app $a $input $MyInvocation.ExpectingInput } }",
    "if ((__QuorvaneApp 'powershell') -and -not (Test-Path function:powershell)) { function "
    "global:powershell { "
    "$app = __QuorvaneApp 'powershell'; $a = @($args) + @(__QuorvanePwshArgs $args); "
    "__QuorvaneInvoke $app $a $input $MyInvocation.ExpectingInput } }",
    // cmd gets the wrapped prompt and the macros for a prompt-only start.
    "if ((__QuorvaneApp 'cmd') -and -not (Test-Path function:cmd)) { function global:cmd { "
    "$app = __QuorvaneApp 'cmd'; $a = @($args); "
    "if (-not (__QuorvanePromptOnly $a 'cmd')) { __QuorvaneInvoke $app $a $input "
    "$MyInvocation.ExpectingInput; return }; "
    "$saved = $env:PROMPT; $env:PROMPT = __QuorvaneCmdPrompt; "
    "$macros = @(__QuorvaneMacroArgs); "
    "if ($macros.Count -gt 0 -and -not ($a | Where-Object { \"$_\" -like '/k*' })) { $a += @('/k') "
    "+ $macros }; "
    "try { __QuorvaneInvoke $app $a $input $MyInvocation.ExpectingInput } finally { $env:PROMPT = "
    "$saved } } }",
    // sudo carries the hooks to the shell it starts.
    "if ((__QuorvaneApp 'sudo') -and -not (Test-Path function:sudo)) { function global:sudo { "
    "$app = __QuorvaneApp 'sudo'; $a = @($args); $i = 0; "
    "while ($i -lt $a.Count -and \"$($a[$i])\".StartsWith('-')) { "
    "if (\"$($a[$i])\" -ceq '-D' -or \"$($a[$i])\" -ceq '--chdir') { $i += 2 } else { $i += 1 } }; "
    "if ($i -lt $a.Count) { "
    "$target = [System.IO.Path]::GetFileNameWithoutExtension(\"$($a[$i])\"); "
    "$rest = @($a | Select-Object -Skip ($i + 1)); "
    "if ($target -eq 'pwsh' -or $target -eq 'powershell') { $a += @(__QuorvanePwshArgs $rest) } "
    "elseif ($target -eq 'cmd' -and (__QuorvanePromptOnly $rest 'cmd') -and -not ($rest | "
    "Where-Object { \"$_\" -like '/k*' })) { "
    "$a += @('/k', 'prompt', ((__QuorvaneCmdPrompt) -replace ' ', '$S')); "
    "$macros = @(__QuorvaneMacroArgs); if ($macros.Count -gt 0) { $a += @('&') + $macros } } }; "
    "__QuorvaneInvoke $app $a $input $MyInvocation.ExpectingInput } }",
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string powershell_script() {
  std::string script(wrapper);
  for (std::string_view definition : definitions) {
    std::string piece(definition);
    replace_all(piece, "{prefix}", cmd_prompt_prefix);
    replace_all(piece, "{suffix}", cmd_prompt_suffix);
    script += "; ";
    script += piece;
  }
  return script;
}

}  // namespace shells::nested
