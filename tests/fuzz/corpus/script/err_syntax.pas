program err_syntax;
var
  i: Integer
begin
  i := 1
  WriteLn(i);
  if i > 0 then
    WriteLn('x';
  for i := 1 to 3 do begin
    WriteLn(i)
  end;
end.
