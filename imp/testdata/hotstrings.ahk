#Requires AutoHotkey v2.0
; My hotstrings
::btw::by the way
:*:sig:: Best regards ; signature
:*C:Addr::
(
1 Main Street
Springfield
)
::x::
::tab::a`tb`n50`;
^!n::Run "notepad.exe"
/*
::btw::bye then
:*:zzz::unused
*/
:X:mail::Send "sam@example.com"
:*x?:now::Send A_Now
