program usesclause;
uses
  SysUtils, Classes;
{ A uses clause is accepted; the library is always there. }
begin
  WriteLn(UpperCase('ok'));
end.
