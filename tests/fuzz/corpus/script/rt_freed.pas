program rt_freed; { nofpc: use after free is undefined in native code }
var
  sl, alias: TStringList;
begin
  sl := TStringList.Create;
  alias := sl;
  sl.Add('x');
  sl.Free;
  WriteLn('freed');
  try
    alias.Add('y');
  except
    on E: EAccessViolation do
      WriteLn('caught: ', E.Message);
  end;
  alias.Free;
end.
