program rt_nil;
var
  sl: TStringList;
begin
  sl := nil;
  sl.Free;
  WriteLn('free of nil is fine');
  WriteLn(sl.Count);
end.
